#pragma once

#include "support/emulators.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace nolv::test {

// Runs scripts/emulators.sh and scripts/local-mode.sh with a home of their own: HOME and the
// XDG data and state folders point into a temporary folder, so nothing touches the user's
// local data, and every emulator they start is stopped by PID at the end.
class ScriptRunner
{
public:
    ScriptRunner();
    ~ScriptRunner();
    ScriptRunner(const ScriptRunner &) = delete;
    ScriptRunner &operator=(const ScriptRunner &) = delete;

    struct Result
    {
        int exitCode = -1;
        QString output; // stdout and stderr together
    };

    // Runs `script` (a name under scripts/) to the end.
    Result run(const QString &script, const QStringList &arguments);

    void setEnv(const QString &name, const QString &value) { m_environment.insert(name, value); }
    // Emulators started by emulators.sh in `dir`, stopped at the end as well.
    void stopAtEnd(const QString &dir) { m_stateDirs << dir; }

    // A stand-in for nolv: `local-mode.sh exec sleep`, whose process (the same PID once the
    // script execs) the supervisor follows. Returns once it counts as a client; its PID.
    qint64 startClient();

    QString root() const { return m_home.path(); }
    QString stateDir() const; // local mode's running emulators
    QString dataDir() const;  // local mode's saved data

    // The *_EMULATOR_HOST values of hosts.env in `stateDir`.
    static Emulators readHosts(const QString &stateDir);
    // The PIDs of the three emulators recorded in `stateDir`, in a fixed order.
    static QList<qint64> emulatorPids(const QString &stateDir);
    // The supervisor's PID, or 0 when none is recorded.
    qint64 supervisorPid() const;
    // The target of data/current, or "" when nothing has been saved.
    QString currentSnapshot() const;

private:
    QTemporaryDir m_home;
    QProcessEnvironment m_environment;
    std::vector<std::unique_ptr<QProcess>> m_clients;
    QStringList m_stateDirs;
};

// Whether process `pid` exists and has not exited (a zombie counts as exited).
bool processAlive(qint64 pid);

// Makes `dir` a folder of the system's commands without Java and Node.js (links to them): a
// PATH of a computer where the emulators are not installed. Returns `dir`.
QString commandsWithoutEmulators(const QString &dir);

} // namespace nolv::test
