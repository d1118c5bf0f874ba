// scripts/run.sh on a computer without Java and Node.js: with no cloud project it runs the
// built nolv alone (no emulator, no converter process), with no network at all where a network
// namespace of its own can be made; saved data of the earlier local mode that cannot be read
// here is kept and the user told; NOLV_BACKEND=emulators goes the emulators' way. Set-up and
// build are stand-ins that only note their arguments; everything else is the real scripts and
// the real nolv.
#include "script_runner.h"
#include "support/await.h"
#include "support/test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

using namespace std::chrono_literals;
using namespace nolv;

namespace {

// The commands of the live processes descending from `pid` (one "pid command" a line).
QStringList descendants(qint64 pid)
{
    // children maps each parent PID to its child PIDs, and names maps each PID to its command,
    // both taken from /proc/<pid>/stat of every numeric entry.
    QMultiHash<qint64, qint64> children;
    QHash<qint64, QString> names;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs)) {
        const QString stat = QString::fromUtf8(test::readFileBytes(QStringLiteral("/proc/%1/stat").arg(entry)));
        // The command lies between the first "(" and the last ") ", because a command may itself
        // contain ") ".
        const qsizetype open = stat.indexOf(u'('), close = stat.lastIndexOf(QLatin1String(") "));
        // Entries that vanished or could not be read have no parentheses and are skipped, and so
        // are zombies (state Z).
        if (open < 0 || close < 0 || stat.mid(close + 2, 1) == QLatin1String("Z"))
            continue;
        // close + 4 skips ") " and the one-letter state with its space: "123 (bash) S 45 …" gives
        // parent 45 and child 123.
        children.insert(stat.mid(close + 4).section(u' ', 0, 0).toLongLong(), entry.toLongLong());
        names.insert(entry.toLongLong(), stat.mid(open + 1, close - open - 1));
    }
    QStringList found;
    // Walks breadth-first from pid's own children, queueing each child's children in turn, so
    // every depth is listed.
    QList<qint64> pending = children.values(pid);
    while (!pending.isEmpty()) {
        const qint64 child = pending.takeFirst();
        found << QStringLiteral("%1 %2").arg(child).arg(names.value(child));
        pending += children.values(child);
    }
    return found;
}

class RunScript : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        QDir().mkpath(path("scripts"));
        // Links to the real run.sh, local-mode.sh and emulators.sh, which then find the two
        // recording scripts beside them in root's scripts folder.
        for (const char *script : {"run.sh", "local-mode.sh", "emulators.sh"})
            ASSERT_TRUE(QFile::link(QStringLiteral(NOLV_SCRIPTS_DIR "/") + QLatin1String(script), path("scripts/") + QLatin1String(script)));
        for (const char *script : {"setup.sh", "build.sh"}) {
            // setup.sh and build.sh only append "<name> <arguments>" to the file named by
            // NOLV_TEST_CALLS; calls() reads that file back.
            test::writeFileBytes(path("scripts/") + QLatin1String(script), "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> \"$NOLV_TEST_CALLS\"\n");
            QFile::setPermissions(path("scripts/") + QLatin1String(script), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        QDir().mkpath(path("build/app"));
        // The build cache holds an empty project id, so run.sh finds no cloud project.
        test::writeFileBytes(path("build/CMakeCache.txt"), "NOLV_FIREBASE_PROJECT_ID:STRING=\n");
        // The real built nolv sits where run.sh looks for it under NOLV_BUILD_DIR.
        ASSERT_TRUE(QFile::link(QStringLiteral(NOLV_APP), path("build/app/nolv")));

        environment = QProcessEnvironment::systemEnvironment();
        // Removed so that the host's emulator addresses, project, backend choice and desktop
        // session cannot reach run.sh or nolv.
        for (const char *name : {"FIRESTORE_EMULATOR_HOST", "FIREBASE_AUTH_EMULATOR_HOST", "FIREBASE_STORAGE_EMULATOR_HOST", "NOLV_FIREBASE_PROJECT_ID",
                                 "NOLV_BACKEND", "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"})
            environment.remove(QString::fromLatin1(name));
        // HOME and every XDG folder point into root, so the user's own saved data is neither read
        // nor changed.
        environment.insert(QStringLiteral("HOME"), path("home"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), path("home/data"));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), path("home/state"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path("home/config"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), path("home/cache"));
        // PATH holds links to the system's commands without java, node or nodejs.
        environment.insert(QStringLiteral("PATH"), test::commandsWithoutEmulators(path("bin")));
        environment.insert(QStringLiteral("NOLV_BUILD_DIR"), path("build"));
        environment.insert(QStringLiteral("NOLV_TEST_CALLS"), path("calls"));
        // offscreen lets nolv's window come up without a display; PULSE_SERVER names a socket that
        // does not exist.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + path("no-audio-server"));
    }

    QString path(const QString &relative) const { return root.filePath(relative); }
    QString path(const char *relative) const { return path(QString::fromLatin1(relative)); }
    QString calls() const { return QString::fromUtf8(test::readFileBytes(path("calls"))).trimmed(); }

    // An earlier local mode's save: data/nolv/emulator-data/current -> snapshots/<name>.
    QString saveOldLocalData()
    {
        const QString data = path("home/data/nolv/emulator-data");
        const QString snapshot = data + QStringLiteral("/snapshots/20261201T090000.000000001");
        QDir().mkpath(snapshot + QStringLiteral("/firestore"));
        test::writeFileBytes(snapshot + QStringLiteral("/firestore/export_metadata"), "saved");
        EXPECT_TRUE(QFile::link(QStringLiteral("snapshots/20261201T090000.000000001"), data + QStringLiteral("/current")));
        return snapshot;
    }

    // Starts run.sh, in a network namespace of its own when one can be made.
    void start()
    {
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setStandardInputFile(QProcess::nullDevice());
        // If `unshare -n true` succeeds, a network namespace can be made here, and only then is
        // run.sh started under unshare.
        const bool isolated = QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("-n"), QStringLiteral("true")}) == 0;
        if (isolated)
            process.start(QStringLiteral("unshare"), {QStringLiteral("-n"), QStringLiteral("--"), QStringLiteral("bash"), path("scripts/run.sh")});
        else
            process.start(QStringLiteral("bash"), {path("scripts/run.sh")});
        if (!isolated)
            qWarning("no network namespace here: run.sh runs with the network");
        ASSERT_TRUE(process.waitForStarted());
    }

    QString output()
    {
        // readAll returns only what arrived since the last read, so everything is gathered in
        // m_output and each check sees all output so far.
        m_output += QString::fromUtf8(process.readAll());
        return m_output;
    }
    // Whether a line of the scripts' own (not nolv's "[tag]" lines) begins with `start`.
    bool scriptSaid(const QString &start)
    {
        // Anchoring at the start of a line separates the scripts' lines from nolv's, which begin
        // with "[tag]".
        return output().contains(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(start), QRegularExpression::MultilineOption));
    }

    // nolv has come up in local mode and keeps running; what runs beside it.
    void expectNolvRunsAlone()
    {
        // Waits up to 60 s for nolv's local-mode line or for an early end; the next assert fails
        // on an early end and prints the output.
        ASSERT_TRUE(test::waitUntil([&] { return output().contains(QLatin1String("[app] local mode:")) || process.state() == QProcess::NotRunning; }, 60s));
        ASSERT_EQ(process.state(), QProcess::Running) << output().toStdString();
        // Checking a second time after three seconds catches a nolv that came up and then exited.
        QTest::qWait(3000); // the window and the home screen come up
        ASSERT_EQ(process.state(), QProcess::Running) << output().toStdString();
        // run.sh and unshare gave their process over to nolv.
        EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/exe").arg(process.processId())).symLinkTarget(), QFileInfo(QStringLiteral(NOLV_APP)).canonicalFilePath());
        // Each descendant's command is compared whole, so java, node, a shell or nolv-converter
        // running under nolv fails the test.
        for (const QString &child : descendants(process.processId())) {
            for (const char *unwanted : {"java", "node", "bash", "sh", "nolv-converter"})
                EXPECT_NE(child.section(u' ', 1), QLatin1String(unwanted)) << child.toStdString();
        }
        EXPECT_FALSE(output().contains(QLatin1String("cannot be initialised"))) << output().toStdString();
        EXPECT_FALSE(output().contains(QLatin1String("starting the local Firebase emulators"))) << output().toStdString();
    }

    void TearDown() override
    {
        // SIGTERM first, so nolv can end by itself; if it has not ended after 10 s, QProcess::kill
        // ends it.
        if (process.state() != QProcess::NotRunning) {
            ::kill(pid_t(process.processId()), SIGTERM);
            if (!process.waitForFinished(10000)) {
                process.kill();
                process.waitForFinished();
            }
        }
    }

    // Holds every file the test makes and is removed along with it.
    QTemporaryDir root;
    QProcessEnvironment environment;
    QProcess process;
    // Everything read from process so far; see output().
    QString m_output;
};

} // namespace

TEST_F(RunScript, LocalModeRunsNolvAloneWithoutJavaNodeOrNetwork)
{
    start();
    expectNolvRunsAlone();
    // setup.sh gets no arguments (hence the space before the line break), and build.sh gets tests
    // and benchmarks switched off.
    EXPECT_EQ(calls(), QStringLiteral("setup.sh \nbuild.sh -DNOLV_BUILD_TESTS=OFF -DNOLV_BUILD_BENCH=OFF"));
    // With no earlier data, the scripts have nothing to import and print no local-mode line.
    EXPECT_FALSE(scriptSaid(QStringLiteral("local mode:"))) << "nothing to import, nothing said" << output().toStdString();
    EXPECT_FALSE(output().contains(QLatin1String("emulator"))) << output().toStdString();
}

TEST_F(RunScript, SavedDataOfTheEarlierLocalModeThatCannotBeReadHereIsKeptAndTheUserTold)
{
    const QString snapshot = saveOldLocalData();
    start();
    expectNolvRunsAlone();
    EXPECT_TRUE(scriptSaid(QStringLiteral("local mode: bringing the transcripts and recordings"))) << output().toStdString();
    EXPECT_TRUE(output().contains(QLatin1String("the tools to read them are missing"))) << output().toStdString();
    EXPECT_TRUE(output().contains(QLatin1String("Java")) && output().contains(QLatin1String("Node.js"))) << output().toStdString();
    // The old save is left as it was, and no imported marker is written, so it can still be
    // imported where Java and Node.js exist.
    EXPECT_EQ(test::readFileBytes(snapshot + QStringLiteral("/firestore/export_metadata")), QByteArray("saved"));
    EXPECT_FALSE(QFileInfo::exists(path("home/data/nolv/nolv/emulator-data-imported")));
}

TEST_F(RunScript, SavedDataAlreadyImportedIsNotImportedAgain)
{
    saveOldLocalData();
    QDir().mkpath(path("home/data/nolv/nolv/library"));
    // The marker names the snapshot that current points to, and a library exists, so the import
    // counts as already done.
    test::writeFileBytes(path("home/data/nolv/nolv/emulator-data-imported"), "snapshot=20261201T090000.000000001\n");
    test::writeFileBytes(path("home/data/nolv/nolv/library/local.sqlite"), {}); // the library the import made (an empty database)
    start();
    expectNolvRunsAlone();
    EXPECT_FALSE(scriptSaid(QStringLiteral("local mode:"))) << output().toStdString();
    EXPECT_FALSE(scriptSaid(QStringLiteral("run:"))) << output().toStdString();
}

TEST_F(RunScript, TheEmulatorsBackendIsChosenExplicitlyAndNeedsTheTestTools)
{
    environment.insert(QStringLiteral("NOLV_BACKEND"), QStringLiteral("emulators"));
    start();
    // Without Java and Node.js this way must fail; it is allowed two minutes to do so.
    ASSERT_TRUE(process.waitForFinished(120000));
    EXPECT_NE(process.exitCode(), 0) << "no Java or Node.js here";
    EXPECT_TRUE(output().contains(QLatin1String("starting the local Firebase emulators"))) << output().toStdString();
    // On this way the first call is setup.sh with --tests.
    EXPECT_TRUE(calls().startsWith(QStringLiteral("setup.sh --tests\n"))) << calls().toStdString();

    // NOLV_BACKEND=cloud with no project id in the environment or the build cache must end with
    // exit code 2.
    environment.insert(QStringLiteral("NOLV_BACKEND"), QStringLiteral("cloud"));
    QProcess wrong;
    wrong.setProcessEnvironment(environment);
    wrong.start(QStringLiteral("bash"), {path("scripts/run.sh")});
    ASSERT_TRUE(wrong.waitForFinished(30000));
    EXPECT_EQ(wrong.exitCode(), 2);
}
