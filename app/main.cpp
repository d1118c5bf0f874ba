#include "qml_types.h"
#include "startup.h"

#include "auth/account_chooser.h"
#include "capture/capture_plugin.h"
#include "cloud/auth/keychain_refresh_token_store.h"
#include "env/settings.h"

#include <QGuiApplication>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

int main(int argc, char *argv[])
{
    // Log lines carry their own "[tag]" prefixes; print them as they are unless the user asks
    // for another pattern.
    if (qEnvironmentVariableIsEmpty("QT_MESSAGE_PATTERN"))
        qSetMessagePattern(QStringLiteral("%{message}"));

    // 1. The user-interface bindings.
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("nolv"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("nolv"));
    QGuiApplication::setOrganizationName(QStringLiteral("nolv"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    nolv::app::registerQmlTypes();
    nolv::capture::CapturePlugin::registerPlugin();

    // 2. The cloud connection, then 3. the application's root (or why it cannot start). The
    // engine is declared last so that the screens go before the cloud clients they use.
    const auto settings = nolv::env::Settings::fromEnvironment();
    nolv::app::Startup startup(settings, std::make_shared<nolv::cloud::KeychainRefreshTokenStore>(settings.firebase.projectId),
                               nolv::auth::systemBrowser());
    QQmlApplicationEngine engine;
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
                     Qt::QueuedConnection);
    auto running = startup.run(engine);
    return app.exec();
}
