#include "cloud/auth/firebase_auth.h"
#include "cloud/auth/keychain_refresh_token_store.h"

#include "support/emulator_accounts.h"
#include "support/log_capture.h"
#include "support/await.h"
#include "support/emulators.h"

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

constexpr auto kCategory = "nolv.cloud.auth";

// A private D-Bus session bus with gnome-keyring's Secret Service on it, each started and
// stopped by PID (QProcess), with every keyring file inside a temporary directory.
class PrivateSecretService
{
public:
    PrivateSecretService()
    {
        m_ok = m_dir.isValid() && start();
    }

    ~PrivateSecretService()
    {
        stop(m_keyring);
        stop(m_bus);
        QDBusConnection::disconnectFromBus(QStringLiteral("nolv-test-probe"));
    }

    bool ok() const { return m_ok; }
    const QString &problem() const { return m_problem; }
    QProcessEnvironment environment() const { return m_environment; }

private:
    bool start()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())
            return fail(QStringLiteral("dbus-daemon or gnome-keyring-daemon is not installed"));

        const QString address = QStringLiteral("unix:path=") + m_dir.filePath(QStringLiteral("bus"));
        // No service directories: nothing gets activated behind our back.
        QFile config(m_dir.filePath(QStringLiteral("bus.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return fail(QStringLiteral("cannot write the bus configuration"));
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

        m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (!m_bus.waitForStarted(5000) || !m_bus.waitForReadyRead(10000))
            return fail(QStringLiteral("dbus-daemon did not start"));

        for (const char *sub : {"home", "data", "config", "runtime"})
            QDir(m_dir.path()).mkpath(QString::fromLatin1(sub));
        QFile::setPermissions(m_dir.filePath(QStringLiteral("runtime")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        m_environment.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
        m_environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
        m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("runtime")));
        m_environment.remove(QStringLiteral("DISPLAY"));

        // --unlock reads the password from stdin and creates the login keyring unlocked.
        m_keyring.setProcessEnvironment(m_environment);
        m_keyring.start(QStringLiteral("gnome-keyring-daemon"), {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        if (!m_keyring.waitForStarted(5000))
            return fail(QStringLiteral("gnome-keyring-daemon did not start"));
        m_keyring.write("nolv-test-keyring-password");
        m_keyring.closeWriteChannel();

        QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("nolv-test-probe"));
        const bool registered = test::waitUntil([&] {
            return bus.isConnected() && bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value();
        });
        if (!registered)
            return fail(QStringLiteral("the Secret Service did not appear on the private bus"));
        return true;
    }

    bool fail(QString problem)
    {
        m_problem = std::move(problem);
        return false;
    }

    static void stop(QProcess &process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_keyring;
    QProcessEnvironment m_environment;
    bool m_ok = false;
    QString m_problem;
};

struct ProbeResult
{
    bool available = false;
    QString token;
};

ProbeResult runProbe(const QProcessEnvironment &environment, const QStringList &arguments)
{
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(NOLV_KEYCHAIN_PROBE), arguments);
    EXPECT_TRUE(probe.waitForFinished(30000)) << "the keychain probe hung";
    EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    const QString out = QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
    ProbeResult result;
    result.available = out.startsWith(QLatin1String("available=1"));
    result.token = out.section(QStringLiteral("token="), 1);
    return result;
}

TEST(KeychainRefreshTokenStore, KeepsTheTokenInTheSecretService)
{
    PrivateSecretService service;
    if (!service.ok())
        GTEST_SKIP() << "no private Secret Service: " << service.problem().toStdString();

    const auto env = service.environment();
    const QString token = QStringLiteral("AMf-refresh-token-for-the-keychain-test");
    ProbeResult saved = runProbe(env, {QStringLiteral("save"), QStringLiteral("demo-nolv"), token});
    if (!saved.available)
        GTEST_SKIP() << "the private keyring could not be unlocked without a prompt";

    EXPECT_EQ(runProbe(env, {QStringLiteral("load"), QStringLiteral("demo-nolv")}).token, token) << "kept across processes";
    EXPECT_EQ(runProbe(env, {QStringLiteral("load"), QStringLiteral("other-project")}).token, QString()) << "one key per project";

    const ProbeResult cleared = runProbe(env, {QStringLiteral("clear"), QStringLiteral("demo-nolv")});
    EXPECT_TRUE(cleared.available);
    const ProbeResult after = runProbe(env, {QStringLiteral("load"), QStringLiteral("demo-nolv")});
    EXPECT_TRUE(after.available);
    EXPECT_EQ(after.token, QString());
    // Clearing what is not there is not a failure of the store.
    EXPECT_TRUE(runProbe(env, {QStringLiteral("clear"), QStringLiteral("demo-nolv")}).available);
}

// Runs in this process with a session bus address that leads nowhere.
TEST(KeychainRefreshTokenStore, WithoutSecretServiceSignInWorksAndNothingIsKept)
{
    QTemporaryDir nowhere;
    ASSERT_TRUE(nowhere.isValid());
    qputenv("DBUS_SESSION_BUS_ADDRESS", (QStringLiteral("unix:path=") + nowhere.filePath(QStringLiteral("no-bus"))).toUtf8());
    qunsetenv("DISPLAY");

    const auto emulators = test::Emulators::running();
    emulators.wipe();
    const env::Settings settings = emulators.settings();
    test::LogCapture log;

    auto store = std::make_shared<KeychainRefreshTokenStore>(settings.firebase.projectId);
    FirebaseAuth auth(settings, store);
    await(auth.initialize());
    EXPECT_EQ(auth.currentUser(), std::nullopt);

    const QString googleToken = test::googleClaims({{QStringLiteral("sub"), QStringLiteral("no-keyring-user")}});
    const User user = await(auth.signInWithGoogle(googleToken, {}));
    EXPECT_FALSE(user.uid.isEmpty());
    const QString idToken = await(auth.idToken());
    EXPECT_FALSE(idToken.isEmpty());
    await(auth.signOut());
    EXPECT_FALSE(store->available());

    const QStringList lines = log.lines(kCategory);
    EXPECT_EQ(lines.filter(QStringLiteral("[auth] no Secret Service reachable")).size(), 1) << lines.join(u'\n').toStdString();
    for (const QString &line : lines) {
        EXPECT_FALSE(line.contains(idToken));
        EXPECT_FALSE(line.contains(googleToken));
    }

    // Nothing was kept: the next start comes up signed out.
    FirebaseAuth restarted(settings, std::make_shared<KeychainRefreshTokenStore>(settings.firebase.projectId));
    await(restarted.initialize());
    EXPECT_EQ(restarted.currentUser(), std::nullopt);
}

} // namespace
