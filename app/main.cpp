#include "app_services.h"
#include "startup.h"

#include "capture/capture_plugin.h"
#include "cloud/auth/keychain_refresh_token_store.h"
#include "env/settings.h"
#include "signin/browser_opener.h"
#include "update/app_version.h"

#include <QGuiApplication>
#include <QLocale>
#include <QQmlApplicationEngine>

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    // Answered before any window system is needed: packaging checks and users ask this on
    // machines without a display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("nolv %s\n", qPrintable(nolv::update::appVersion()));
        return 0;
    }

    // Log lines carry their own "[tag]" prefixes; print them as they are unless the user asks
    // for another pattern.
    if (qEnvironmentVariableIsEmpty("QT_MESSAGE_PATTERN"))
        qSetMessagePattern(QStringLiteral("%{message}"));

    // 1. The user-interface bindings. The style and theme come from qtquickcontrols2.conf.
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("nolv"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("nolv"));
    QGuiApplication::setOrganizationName(QStringLiteral("nolv"));
    // Matches the installed desktop entry, so that the desktop shows its name and icon for the
    // window.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.nolv.Nolv"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    nolv::capture::CapturePlugin::registerPlugin();

    // 2. The services with the cloud connection, then 3. the application's root (or why it
    // cannot start). The engine is declared last so that the screens go before the services.
    const auto settings = nolv::env::Settings::fromEnvironment();
    nolv::app::AppServices services(settings, std::make_shared<nolv::cloud::KeychainRefreshTokenStore>(settings.firebase.projectId),
                                    nolv::signin::systemBrowser());
    nolv::app::Startup startup(services);
    QQmlApplicationEngine engine;
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
                     Qt::QueuedConnection);
    auto running = startup.run(engine);
    return app.exec();
}
