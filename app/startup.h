#pragma once

#include <QCoroTask>
#include <QObject>
#include <QUrl>

class QQmlApplicationEngine;

namespace nolv::app {

class AppServices;

// Start-up after the UI bindings exist: initialise the services (the cloud connection), and
// only then show the application's root; when that fails, a window that says why.
class Startup : public QObject
{
    Q_OBJECT

public:
    // `services` must outlive this object's task.
    explicit Startup(AppServices &services, QObject *parent = nullptr);

    // Runs the steps; the task ends once the first window has been loaded into `engine`,
    // which must outlive this object's task and must not outlive `services`.
    QCoro::Task<> run(QQmlApplicationEngine &engine);

    // The reason shown when start-up failed; empty otherwise.
    const QString &failure() const { return m_failure; }

    static QUrl mainUrl();
    static QUrl startupErrorUrl();

private:
    AppServices &m_services;
    QString m_failure;
};

} // namespace nolv::app
