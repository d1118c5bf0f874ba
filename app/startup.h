#pragma once

#include "auth/account_chooser.h"
#include "env/settings.h"

#include <QCoroTask>
#include <QObject>

#include <memory>

class QQmlApplicationEngine;

namespace nolv::cloud {
class RefreshTokenStore;
}

namespace nolv::auth {
class CloudConnection;
}

namespace nolv::app {

// Start-up after the UI bindings exist: connect to the cloud project, and only then show the
// application's root; when the connection cannot be made, a window that says why.
class Startup : public QObject
{
    Q_OBJECT

public:
    Startup(env::Settings settings, std::shared_ptr<cloud::RefreshTokenStore> refreshTokens,
            auth::BrowserOpener browser, QObject *parent = nullptr);
    ~Startup() override;

    // Runs the steps; the task ends once the first window has been loaded into `engine`,
    // which must outlive this object's task.
    QCoro::Task<> run(QQmlApplicationEngine &engine);

    // The reason shown when start-up failed; empty otherwise.
    const QString &failure() const { return m_failure; }
    auth::CloudConnection *connection() const { return m_connection.get(); }

    static QUrl mainUrl();
    static QUrl startupErrorUrl();

private:
    std::unique_ptr<auth::CloudConnection> m_connection;
    QString m_failure;
};

} // namespace nolv::app
