#include "startup.h"

#include "app_log.h"
#include "app_services.h"
#include "core/exception.h"

#include <QPointer>
#include <QQmlApplicationEngine>
#include <QtQml/qqmlextensionplugin.h>

// The feature modules are static QML plug-ins; this pulls them into every program that
// starts the application (the executable and its UI tests).
Q_IMPORT_QML_PLUGIN(Nolv_AppPlugin)
Q_IMPORT_QML_PLUGIN(Nolv_SignInPlugin)
Q_IMPORT_QML_PLUGIN(Nolv_HomePlugin)
Q_IMPORT_QML_PLUGIN(Nolv_UiPlugin)
Q_IMPORT_QML_PLUGIN(Nolv_RetranscribePlugin)
Q_IMPORT_QML_PLUGIN(Nolv_TranscriptPlugin)
Q_IMPORT_QML_PLUGIN(Nolv_ExportPlugin)
Q_IMPORT_QML_PLUGIN(Nolv_UpdatePlugin)
Q_IMPORT_QML_PLUGIN(Nolv_SidebarPlugin)
Q_IMPORT_QML_PLUGIN(Nolv_PlayerPlugin)
Q_IMPORT_QML_PLUGIN(Nolv_CaptionsPlugin)

namespace nolv::app {

Startup::Startup(AppServices &services, QObject *parent)
    : QObject(parent)
    , m_services(services)
{
}

QUrl Startup::mainUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/Nolv/App/Main.qml"));
}

QUrl Startup::startupErrorUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/Nolv/App/StartupError.qml"));
}

QCoro::Task<> Startup::run(QQmlApplicationEngine &engine)
{
    QPointer<Startup> self(this);
    QPointer<QQmlApplicationEngine> target(&engine);
    QString failure;
    try {
        co_await m_services.initialize();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        try {
            std::rethrow_exception(error);
        } catch (const Exception &e) {
            failure = e.message(); // our own reasons read best without the "Exception: " prefix
        } catch (...) {
            failure = describeException(error);
        }
    }
    if (!self || !target)
        co_return;
    m_failure = failure;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.addImportPath(QStringLiteral("qrc:/")); // modules made without the /qt/qml prefix (Nolv.Export, Nolv.Update, Nolv.Sidebar, Nolv.Player)
    if (!m_failure.isEmpty()) {
        qCCritical(lcApp).noquote() << "[auth] the cloud project cannot be initialised:" << m_failure;
        engine.setInitialProperties({{QStringLiteral("reason"), m_failure}});
        engine.load(startupErrorUrl());
        co_return;
    }
    m_services.exposeTo(engine);
    engine.load(mainUrl());
}

} // namespace nolv::app
