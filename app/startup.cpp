#include "startup.h"

#include "auth/auth_log.h"
#include "auth/cloud_connection.h"
#include "core/exception.h"

#include <QQmlApplicationEngine>

namespace nolv::app {

Startup::Startup(env::Settings settings, std::shared_ptr<cloud::RefreshTokenStore> refreshTokens,
                 auth::BrowserOpener browser, QObject *parent)
    : QObject(parent)
    , m_connection(std::make_unique<auth::CloudConnection>(std::move(settings), std::move(refreshTokens), std::move(browser)))
{
}

Startup::~Startup()
{
    auth::CloudConnection::setInstance(nullptr);
}

QUrl Startup::mainUrl()
{
    return QUrl(QStringLiteral("qrc:/qml/Main.qml"));
}

QUrl Startup::startupErrorUrl()
{
    return QUrl(QStringLiteral("qrc:/qml/StartupError.qml"));
}

QCoro::Task<> Startup::run(QQmlApplicationEngine &engine)
{
    QPointer<Startup> self(this);
    QPointer<QQmlApplicationEngine> target(&engine);
    QString failure;
    try {
        co_await m_connection->initialize();
    } catch (const Exception &error) {
        failure = error.message();
    } catch (...) {
        failure = describeException(std::current_exception());
    }
    if (self)
        self->m_failure = failure;
    if (!self || !target)
        co_return;
    if (!m_failure.isEmpty()) {
        qCCritical(auth::lcAuth).noquote() << "[auth] the cloud project cannot be initialised:" << m_failure;
        engine.setInitialProperties({{QStringLiteral("reason"), m_failure}});
        engine.load(startupErrorUrl());
        co_return;
    }
    auth::CloudConnection::setInstance(m_connection.get());
    engine.load(mainUrl());
}

} // namespace nolv::app
