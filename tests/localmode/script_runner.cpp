/*
 * Lets tests drive emulators.sh and local-mode.sh under a temporary home, then inspect what the
 * scripts leave in /proc and in the state and data folders. The constructor points HOME and the
 * XDG data and state folders into that home and drops inherited emulator settings. run carries a
 * script through to its end, and startClient waits until local-mode.sh has registered its PID
 * under the state folder's clients. The destructor kills those clients, sends SIGTERM to the
 * recorded supervisor and waits for it, then runs emulators.sh stop for each state folder given to
 * stopAtEnd and for the default one. readHosts, emulatorPids, supervisorPid and currentSnapshot
 * only read files the scripts wrote.
 */
#include "script_runner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <csignal>
#include <stdexcept>

namespace nolv::test {
namespace {

QString readFile(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file gives an empty string, which the callers below read as nothing
    // recorded.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

bool processAlive(qint64 pid)
{
    const QString stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    // The state letter follows the last ") " because a command name may itself contain ") "; with
    // no /proc entry the text is empty and the result is false.
    const qsizetype close = stat.lastIndexOf(QLatin1String(") "));
    return close >= 0 && stat.mid(close + 2, 1) != QLatin1String("Z");
}

QString commandsWithoutEmulators(const QString &dir)
{
    QDir().mkpath(dir);
    // Each file in these folders is linked by name except java, node and nodejs; QFile::link does
    // not overwrite an existing link, so a name found in an earlier folder such as /usr/local/bin
    // keeps that link.
    for (const char *folder : {"/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
        for (const QFileInfo &command : QDir(QString::fromLatin1(folder)).entryInfoList(QDir::Files | QDir::System)) {
            const QString name = command.fileName();
            if (name != QLatin1String("java") && name != QLatin1String("node") && name != QLatin1String("nodejs"))
                QFile::link(command.absoluteFilePath(), dir + u'/' + name);
        }
    }
    return dir;
}

ScriptRunner::ScriptRunner()
{
    if (!m_home.isValid())
        throw std::runtime_error("no temporary folder");
    m_environment = QProcessEnvironment::systemEnvironment();
    m_environment.insert(QStringLiteral("HOME"), m_home.path());
    m_environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.path() + QStringLiteral("/data"));
    m_environment.insert(QStringLiteral("XDG_STATE_HOME"), m_home.path() + QStringLiteral("/state"));
    // Removed so that only what a test sets through setEnv points the scripts at running
    // emulators, a port or a save interval.
    for (const char *name : {"FIRESTORE_EMULATOR_HOST", "FIREBASE_AUTH_EMULATOR_HOST", "FIREBASE_STORAGE_EMULATOR_HOST",
                             "NOLV_FIRESTORE_EMULATOR_PORT", "NOLV_LOCAL_SAVE_INTERVAL"})
        m_environment.remove(QString::fromLatin1(name));
}

ScriptRunner::~ScriptRunner()
{
    // Clients are killed before the supervisor is stopped, so the supervisor is not still
    // following a live client when it is told to end.
    for (const auto &client : m_clients) {
        if (client->state() != QProcess::NotRunning) {
            client->kill();
            client->waitForFinished(5000);
        }
    }
    // The supervisor saves and stops its emulators on SIGTERM; emulators.sh stop then ends
    // whatever is still recorded (after a test that killed the supervisor).
    if (const qint64 supervisor = supervisorPid(); supervisor > 0 && processAlive(supervisor)) {
        ::kill(pid_t(supervisor), SIGTERM);
        // Waits at most 1200 × 100 ms, which is two minutes, for the supervisor to save and exit.
        for (int i = 0; i < 1200 && processAlive(supervisor); ++i)
            QThread::msleep(100);
    }
    // emulators.sh stop runs for every folder given to stopAtEnd and then for this runner's own
    // state folder.
    const QStringList stateDirs = QStringList(m_stateDirs) << stateDir();
    for (const QString &dir : stateDirs)
        run(QStringLiteral("emulators.sh"), {QStringLiteral("stop"), dir});
}

ScriptRunner::Result ScriptRunner::run(const QString &script, const QStringList &arguments)
{
    QProcess process;
    process.setProcessEnvironment(m_environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral(NOLV_SCRIPTS_DIR "/") + script, arguments);
    // Allows ten minutes; on timeout the script is killed and the result is -1, with whatever it
    // printed followed by "(timed out)".
    if (!process.waitForFinished(10 * 60 * 1000)) {
        process.kill();
        process.waitForFinished();
        return {-1, QString::fromUtf8(process.readAll()) + QStringLiteral("\n(timed out)")};
    }
    const QString output = QString::fromUtf8(process.readAll());
    // A crash also yields -1, so a crashed script never passes for one that exited with 0.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, output};
}

qint64 ScriptRunner::startClient()
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(m_environment);
    // The client's output goes straight to the test's own output instead of being collected.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    process->start(QStringLiteral(NOLV_SCRIPTS_DIR "/local-mode.sh"), {QStringLiteral("exec"), QStringLiteral("sleep"), QStringLiteral("3600")});
    if (!process->waitForStarted())
        throw std::runtime_error("could not start local-mode.sh");
    const qint64 pid = process->processId();
    // The registration file carries the script's PID, which after exec is also the PID of sleep.
    const QString registration = stateDir() + QStringLiteral("/clients/") + QString::number(pid);
    // Joining may include starting the emulators: minutes on a very busy machine.
    for (int i = 0; i < 6000 && !QFileInfo::exists(registration); ++i) {
        if (process->waitForFinished(100))
            throw std::runtime_error("local-mode.sh exec ended before the client joined");
    }
    if (!QFileInfo::exists(registration))
        throw std::runtime_error("the client did not join within 10 minutes");
    // Kept here so that the destructor kills it.
    m_clients.push_back(std::move(process));
    return pid;
}

QString ScriptRunner::stateDir() const
{
    return m_home.path() + QStringLiteral("/state/nolv/emulators");
}

QString ScriptRunner::dataDir() const
{
    return m_home.path() + QStringLiteral("/data/nolv/emulator-data");
}

Emulators ScriptRunner::readHosts(const QString &stateDir)
{
    Emulators emulators;
    const QStringList lines = readFile(stateDir + QStringLiteral("/hosts.env")).split(u'\n');
    for (const QString &line : lines) {
        const QString value = line.section(u'=', 1);
        if (line.startsWith(QLatin1String("FIRESTORE_EMULATOR_HOST=")))
            emulators.firestoreHost = value;
        else if (line.startsWith(QLatin1String("FIREBASE_AUTH_EMULATOR_HOST=")))
            emulators.authHost = value;
        else if (line.startsWith(QLatin1String("FIREBASE_STORAGE_EMULATOR_HOST=")))
            emulators.storageHost = value;
    }
    // All three hosts are required; a missing file or a missing line throws.
    if (emulators.firestoreHost.isEmpty() || emulators.authHost.isEmpty() || emulators.storageHost.isEmpty())
        throw std::runtime_error("no complete hosts.env in " + stateDir.toStdString());
    return emulators;
}

QList<qint64> ScriptRunner::emulatorPids(const QString &stateDir)
{
    QList<qint64> pids;
    for (const char *name : {"firestore", "auth", "storage"})
        pids << readFile(stateDir + QStringLiteral("/%1.pid").arg(QLatin1String(name))).trimmed().toLongLong();
    return pids;
}

qint64 ScriptRunner::supervisorPid() const
{
    // Only the first space-separated field of supervisor.pid is the PID; a missing file gives 0.
    return readFile(stateDir() + QStringLiteral("/supervisor.pid")).section(u' ', 0, 0).toLongLong();
}

QString ScriptRunner::currentSnapshot() const
{
    return QFileInfo(dataDir() + QStringLiteral("/current")).symLinkTarget();
}

} // namespace nolv::test
