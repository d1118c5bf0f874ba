/*
 * Tests the keychain-backed refresh token store against a real Secret Service without touching the
 * user's own session. PrivateSecretService starts a private dbus-daemon and gnome-keyring-daemon
 * under a temporary directory and builds an environment that points HOME, the XDG directories and
 * the session bus address into it. The first two tests hand that environment to the probe
 * executable through runProbe and parse its one-line output, stopping and restarting the keyring
 * in between to make the service disappear. The third test points this process's own bus address
 * at a socket that does not exist and signs in through FirebaseAuth against the emulators.
 * NOLV_REQUIRE_KEYRING turns a keyring that cannot start into a failure, or into a skip when
 * allowed.
 */
#include "cloud/auth/firebase_auth.h"
#include "cloud/auth/keychain_refresh_token_store.h"

#include "support/emulator_accounts.h"
#include "support/log_capture.h"
#include "support/await.h"
#include "support/emulators.h"
#include "core/exception.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace nolv;
using namespace nolv::cloud;
using nolv::test::await;

namespace {

// Logging category whose captured lines the third test checks for the single "no Secret Service"
// message and for leaked tokens.
constexpr auto kCategory = "nolv.cloud.auth";

// A private D-Bus session bus with gnome-keyring's Secret Service on it, each started and
// stopped by PID (QProcess), with every keyring file inside a temporary directory.
class PrivateSecretService
{
public:
    PrivateSecretService()
    {
        // The && short-circuits, so start never runs when the temporary directory could not be
        // created; ok stays false with the reason in problem().
        m_ok = m_dir.isValid() && start();
    }

    ~PrivateSecretService()
    {
        // The keyring is stopped before the bus it is registered on.
        stop(m_keyring);
        stop(m_bus);
        // secretsRegistered opens its connection under this name, and Qt returns an existing
        // connection when the name is already in use, so it is dropped here; a later instance with
        // a new bus address then gets a fresh connection.
        QDBusConnection::disconnectFromBus(QStringLiteral("nolv-test-probe"));
    }

    bool ok() const { return m_ok; }
    const QString &problem() const { return m_problem; }
    QProcessEnvironment environment() const { return m_environment; }

private:
    bool start()
    {
        // Missing executables fail early with a readable reason instead of a start timeout.
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())
            return fail(QStringLiteral("dbus-daemon or gnome-keyring-daemon is not installed"));

        // The bus listens on a socket file inside the temporary directory, so it goes away with
        // the directory and cannot clash with another run's bus.
        const QString address = QStringLiteral("unix:path=") + m_dir.filePath(QStringLiteral("bus"));
        // No service directories: nothing gets activated behind our back.
        QFile config(m_dir.filePath(QStringLiteral("bus.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return fail(QStringLiteral("cannot write the bus configuration"));
        // %1 is replaced with the socket address. The default policy lets any client own any name,
        // which the keyring daemon needs in order to register org.freedesktop.secrets.
        config.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)").arg(address).toUtf8());
        config.close();

        // --nofork keeps the daemon as this QProcess's child, so stop can end it by PID;
        // --print-address writes the address once it listens, which is the output waitForReadyRead
        // waits for.
        m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (!m_bus.waitForStarted(5000) || !m_bus.waitForReadyRead(10000))
            return fail(QStringLiteral("dbus-daemon did not start"));

        // Each directory the environment points at must exist before the keyring daemon and the
        // probe use it.
        for (const char *sub : {"home", "data", "config", "runtime"})
            QDir(m_dir.path()).mkpath(QString::fromLatin1(sub));
        // The runtime directory is restricted to its owner, as the XDG base directory rules
        // require for XDG_RUNTIME_DIR.
        QFile::setPermissions(m_dir.filePath(QStringLiteral("runtime")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Starting from the system environment keeps PATH and the rest; only the bus address, home
        // and XDG paths are redirected, which is why the second test finds the probe's profile
        // under dataDir().
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        m_environment.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
        m_environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
        m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("runtime")));
        // Child processes run without an X display.
        m_environment.remove(QStringLiteral("DISPLAY"));

        // Set only once the bus is up, because secretsRegistered connects to this address.
        m_address = address;
        return startKeyring();
    }

public:
    // Stops the keyring daemon (its keyring stays on disk) or starts it again on the same bus.
    void stopKeyring()
    {
        stop(m_keyring);
        // Waiting until the name is gone means the next probe finds no service, not a name still
        // held by a daemon that is shutting down.
        test::waitUntil([&] { return !secretsRegistered(); });
    }
    // Reuses m_keyring and m_environment, so it can run again after stopKeyring; the keyring files
    // under the temporary home and data directories are kept, so saved secrets come back.
    bool startKeyring()
    {
        // --unlock reads the password from stdin and creates (or opens) the login keyring unlocked.
        m_keyring.setProcessEnvironment(m_environment);
        m_keyring.start(QStringLiteral("gnome-keyring-daemon"), {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        if (!m_keyring.waitForStarted(5000))
            return fail(QStringLiteral("gnome-keyring-daemon did not start"));
        m_keyring.write("nolv-test-keyring-password");
        // Closing stdin marks the end of the password for the daemon.
        m_keyring.closeWriteChannel();
        // A started process is not yet usable: clients can only reach the service once its name is
        // registered on the bus.
        if (!test::waitUntil([&] { return secretsRegistered(); }))
            return fail(QStringLiteral("the Secret Service did not appear on the private bus"));
        return true;
    }
    QString dataDir() const { return m_dir.filePath(QStringLiteral("data")); }

private:
    bool secretsRegistered()
    {
        QDBusConnection bus = QDBusConnection::connectToBus(m_address, QStringLiteral("nolv-test-probe"));
        // Also false when the private bus cannot be reached at all.
        return bus.isConnected() && bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value();
    }

    bool fail(QString problem)
    {
        // Always returns false, so callers can write return fail(...).
        m_problem = std::move(problem);
        return false;
    }

    static void stop(QProcess &process)
    {
        // Skipping a process that is not running makes a second call harmless, as when stopKeyring
        // is followed by the destructor.
        if (process.state() == QProcess::NotRunning)
            return;
        // SIGTERM first, with up to 5 s to exit, then SIGKILL.
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // Declared first, so it is constructed before start uses it in the constructor and destroyed
    // after the processes.
    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_keyring;
    QProcessEnvironment m_environment;
    QString m_address;
    bool m_ok = false;
    QString m_problem;
};

// A private keyring that cannot start is a failure: the test would otherwise pass while
// checking nothing. NOLV_TEST_ALLOW_NO_KEYRING=1 turns it into a skip, for machines known to
// lack gnome-keyring.
bool keyringMayBeMissing()
{
    // Only the exact value 1 counts; unset, 0 or non-numeric values keep a missing keyring a
    // failure.
    return qEnvironmentVariableIntValue("NOLV_TEST_ALLOW_NO_KEYRING") == 1;
}

// The do/while(false) makes the macro one statement. GTEST_SKIP and FAIL return from the enclosing
// function, so it belongs in the test body itself. why is streamed, so it may be a << chain.
#define NOLV_REQUIRE_KEYRING(condition, why)                                                                                                  \
    do {                                                                                                                                      \
        if (!(condition)) {                                                                                                                   \
            if (keyringMayBeMissing())                                                                                                        \
                GTEST_SKIP() << why;                                                                                                          \
            FAIL() << why << " (set NOLV_TEST_ALLOW_NO_KEYRING=1 to skip instead)";                                                           \
        }                                                                                                                                     \
    } while (false)

// Defaults read as unavailable, not cleared and no token, so a probe that printed nothing fails
// the checks that need them.
struct ProbeResult
{
    bool available = false;
    bool cleared = false;
    QString token;
};

// Runs the probe executable at NOLV_KEYCHAIN_PROBE with the private environment. EXPECT rather
// than ASSERT records a hang or a nonzero exit and still parses whatever the probe printed.
ProbeResult runProbe(const QProcessEnvironment &environment, const QStringList &arguments)
{
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(NOLV_KEYCHAIN_PROBE), arguments);
    EXPECT_TRUE(probe.waitForFinished(30000)) << "the keychain probe hung";
    EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    const QString out = QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
    ProbeResult result;
    // The probe prints "available=X cleared=Y token=T", so available must open the line.
    result.available = out.startsWith(QLatin1String("available=1"));
    // Spaces on both sides match only the cleared field.
    result.cleared = out.contains(QLatin1String(" cleared=1 "));
    // Everything after the first "token=" is the token. For example, "available=1 cleared=1
    // token=" gives available and cleared true and an empty token.
    result.token = out.section(QStringLiteral("token="), 1);
    return result;
}

TEST(KeychainRefreshTokenStore, KeepsTheTokenInTheSecretService)
{
    PrivateSecretService service;
    NOLV_REQUIRE_KEYRING(service.ok(), "no private Secret Service: " << service.problem().toStdString());

    const auto env = service.environment();
    const QString token = QStringLiteral("AMf-refresh-token-for-the-keychain-test");
    ProbeResult saved = runProbe(env, {QStringLiteral("save"), QStringLiteral("demo-nolv"), token});
    // A store that reports itself unavailable right after a save is treated like a missing
    // keyring.
    NOLV_REQUIRE_KEYRING(saved.available, "the private keyring could not be unlocked without a prompt");

    // Each probe is a new process, so a matching load shows the token outlived the process that
    // saved it.
    EXPECT_EQ(runProbe(env, {QStringLiteral("load"), QStringLiteral("demo-nolv")}).token, token) << "kept across processes";
    EXPECT_EQ(runProbe(env, {QStringLiteral("load"), QStringLiteral("other-project")}).token, QString()) << "one key per project";

    // A clear is followed by a load in a fresh process, so the removal is checked in the keyring
    // rather than in memory.
    const ProbeResult cleared = runProbe(env, {QStringLiteral("clear"), QStringLiteral("demo-nolv")});
    EXPECT_TRUE(cleared.available);
    const ProbeResult after = runProbe(env, {QStringLiteral("load"), QStringLiteral("demo-nolv")});
    EXPECT_TRUE(after.available);
    EXPECT_EQ(after.token, QString());
    // Clearing what is not there is not a failure of the store.
    EXPECT_TRUE(runProbe(env, {QStringLiteral("clear"), QStringLiteral("demo-nolv")}).available);
}

// The Secret Service goes away between sign-in and sign-out: the sign-out fails, and the token
// that is still in the keyring is never used again.
TEST(KeychainRefreshTokenStore, ASignOutTheSecretServiceMissesIsNotRestoredLater)
{
    PrivateSecretService service;
    NOLV_REQUIRE_KEYRING(service.ok(), "no private Secret Service: " << service.problem().toStdString());
    const auto env = service.environment();
    const QString token = QStringLiteral("AMf-refresh-token-that-outlives-a-sign-out");
    // With a UID the probe also saves an account profile, which is checked on disk below.
    const ProbeResult saved = runProbe(env, {QStringLiteral("save"), QStringLiteral("demo-nolv"), token, QStringLiteral("uid-ada")});
    NOLV_REQUIRE_KEYRING(saved.available, "the private keyring could not be unlocked without a prompt");

    // The profile beside the token holds no secret.
    QFile profile(service.dataDir() + QStringLiteral("/keychain_store_probe/signed-in-account-demo-nolv.json"));
    // The profile sits under XDG_DATA_HOME, in a directory named after the probe, with the project
    // in the file name.
    ASSERT_TRUE(profile.open(QIODevice::ReadOnly)) << profile.fileName().toStdString();
    const QByteArray profileBytes = profile.readAll();
    EXPECT_TRUE(profileBytes.contains("uid-ada"));
    EXPECT_FALSE(profileBytes.contains(token.toUtf8()));
    profile.close();

    // Only the daemon goes away; its keyring files stay on disk with the token in them.
    service.stopKeyring();
    // cleared comes back 0 when clear threw, and the probe still exits 0.
    EXPECT_FALSE(runProbe(env, {QStringLiteral("clear"), QStringLiteral("demo-nolv")}).cleared) << "the failure reaches the caller";

    // The next start: the keyring is back with the token in it, and it is not used.
    ASSERT_TRUE(service.startKeyring()) << service.problem().toStdString();
    // The keyring holds the token again at this point, yet the load must come back empty after the
    // failed sign-out.
    const ProbeResult next = runProbe(env, {QStringLiteral("load"), QStringLiteral("demo-nolv")});
    EXPECT_TRUE(next.available);
    EXPECT_EQ(next.token, QString());
    // That start also finished the removal: nothing is left to restore.
    EXPECT_EQ(runProbe(env, {QStringLiteral("load"), QStringLiteral("demo-nolv")}).token, QString());
    // The account profile is gone as well after that start.
    EXPECT_FALSE(profile.exists());

    // A new sign-in is kept as usual.
    runProbe(env, {QStringLiteral("save"), QStringLiteral("demo-nolv"), token, QStringLiteral("uid-ada")});
    // The earlier failed sign-out does not stop a later sign-in from being kept.
    EXPECT_EQ(runProbe(env, {QStringLiteral("load"), QStringLiteral("demo-nolv")}).token, token);
}

// Runs in this process with a session bus address that leads nowhere.
TEST(KeychainRefreshTokenStore, WithoutSecretServiceSignInWorksAndNothingIsKept)
{
    QTemporaryDir nowhere;
    ASSERT_TRUE(nowhere.isValid());
    // The address names a socket that does not exist in a fresh directory, so every session bus
    // connection attempt in this process fails.
    qputenv("DBUS_SESSION_BUS_ADDRESS", (QStringLiteral("unix:path=") + nowhere.filePath(QStringLiteral("no-bus"))).toUtf8());
    qunsetenv("DISPLAY");

    const auto emulators = test::Emulators::running();
    emulators.wipe();
    const env::Settings settings = emulators.settings();
    test::LogCapture log;

    QTemporaryDir data;
    const QString accountFile = data.filePath(QStringLiteral("account.json"));
    // The account file lives in its own temporary directory, so nothing from another test can be
    // restored.
    auto store = std::make_shared<KeychainRefreshTokenStore>(settings.firebase.projectId, accountFile);
    FirebaseAuth auth(settings, store);
    // With nothing reachable to restore from, initialization leaves the user signed out.
    await(auth.initialize());
    EXPECT_EQ(auth.currentUser(), std::nullopt);

    const QString googleToken = test::googleClaims({{QStringLiteral("sub"), QStringLiteral("no-keyring-user")}});
    const User user = await(auth.signInWithGoogle(googleToken, {}));
    EXPECT_FALSE(user.uid.isEmpty());
    const QString idToken = await(auth.idToken());
    EXPECT_FALSE(idToken.isEmpty());
    // Whether a token of an earlier run is still in an unreachable keyring cannot be known:
    // the sign-out says it could not remove it, and signs out all the same.
    EXPECT_THROW(await(auth.signOut()), Exception);
    EXPECT_EQ(auth.currentUser(), std::nullopt);
    EXPECT_FALSE(store->available());

    const QStringList lines = log.lines(kCategory);
    // Exactly one line: the missing service is reported once, not on every store operation.
    EXPECT_EQ(lines.filter(QStringLiteral("[auth] no Secret Service reachable")).size(), 1) << lines.join(u'\n').toStdString();
    for (const QString &line : lines) {
        // Neither the ID token nor the Google token may reach the log.
        EXPECT_FALSE(line.contains(idToken));
        EXPECT_FALSE(line.contains(googleToken));
    }

    // Nothing was kept: the next start comes up signed out.
    FirebaseAuth restarted(settings, std::make_shared<KeychainRefreshTokenStore>(settings.firebase.projectId, accountFile));
    await(restarted.initialize());
    EXPECT_EQ(restarted.currentUser(), std::nullopt);
}

} // namespace
