/*
 * Checks how Settings::fromEnvironment turns environment variables into settings, how
 * emulatorHostsProblem judges emulator host values, and how openAiApiKey finds the key in the
 * environment or in a .env.local file. Each test builds its own QProcessEnvironment from literal
 * pairs, so nothing from the real process environment reaches the code under test. The key tests
 * use a fresh temporary directory for each case, so one case's .env.local never leaks into
 * another.
 */
#include "env/api_key.h"
#include "env/emulator_hosts_problem.h"
#include "env/settings.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace nolv::env;

namespace {

// Starts from an empty environment and reads keys as Latin-1 and values as UTF-8, so the result
// holds only the pairs given.
QProcessEnvironment environmentOf(std::initializer_list<std::pair<const char *, const char *>> values)
{
    QProcessEnvironment environment;
    for (const auto &[key, value] : values)
        environment.insert(QString::fromLatin1(key), QString::fromUtf8(value));
    return environment;
}

// An ASSERT here returns from this helper only, not from the calling test, so a failed open leaves
// the test running without the file.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

} // namespace

TEST(Settings, NoProjectMeansLocalModeOnTheDemoProject)
{
    // An empty project id counts as none: local mode is on, the project falls back to demo-nolv,
    // and the bucket becomes the project followed by ".appspot.com". Emulator hosts are still read
    // in local mode.
    const Settings s = Settings::fromEnvironment(environmentOf({{"NOLV_FIREBASE_PROJECT_ID", ""},
                                                                {"FIRESTORE_EMULATOR_HOST", "127.0.0.1:8080"}}));
    EXPECT_TRUE(s.localMode);
    EXPECT_EQ(s.firebase.projectId, QStringLiteral("demo-nolv"));
    EXPECT_EQ(s.storageBucket(), QStringLiteral("demo-nolv.appspot.com"));
    EXPECT_EQ(s.emulators.firestore, QStringLiteral("127.0.0.1:8080"));
    EXPECT_TRUE(s.emulators.auth.isEmpty());
}

TEST(Settings, EmulatorHostsNeedAHostAndAPort)
{
    struct Case
    {
        const char *value;
        // The check below tests the first character for zero to tell an empty problem text from a
        // real one.
        const char *problem; // a part of the text; empty when the value is fine
    };
    // A bracketed IPv6 host is accepted. A missing port and port 0 both read as "has no port",
    // while port 99999, a URL scheme or a trailing path read as "is not a host and port".
    const Case cases[] = {
        {"127.0.0.1:9099", ""},
        {"localhost:9099", ""},
        {"[::1]:9099", ""},
        {"localhost", "FIREBASE_AUTH_EMULATOR_HOST=localhost has no port: write it as host:port, for example localhost:9099."},
        {"localhost:", "has no port"},
        {"127.0.0.1:0", "has no port"},
        {"localhost:99999", "is not a host and port"},
        {"http://localhost:9099", "is not a host and port"},
        {"localhost:9099/path", "is not a host and port"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        // Each case sets only the auth emulator variable, so any problem found comes from that
        // value alone.
        const Settings s = Settings::fromEnvironment(environmentOf({{"FIREBASE_AUTH_EMULATOR_HOST", c.value}}));
        const QString problem = emulatorHostsProblem(s.emulators);
        if (*c.problem == 0)
            EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        else
            EXPECT_TRUE(problem.contains(QString::fromUtf8(c.problem))) << problem.toStdString();
    }
    // The storage emulator variable is checked as well, and its message opens with the variable,
    // an equals sign and the value as given.
    const Settings storage = Settings::fromEnvironment(environmentOf({{"FIREBASE_STORAGE_EMULATOR_HOST", "storage-host"}}));
    EXPECT_TRUE(emulatorHostsProblem(storage.emulators).startsWith(QStringLiteral("FIREBASE_STORAGE_EMULATOR_HOST=storage-host has no port")));
}

TEST(Settings, EnvironmentOverridesBuildDefaults)
{
    // Setting a project id turns local mode off, and an explicit bucket replaces the one derived
    // from the project.
    const Settings s = Settings::fromEnvironment(environmentOf({{"NOLV_FIREBASE_PROJECT_ID", "acme-prod"},
                                                                {"NOLV_FIREBASE_STORAGE_BUCKET", "acme-prod.firebasestorage.app"},
                                                                {"NOLV_REALTIME_BASE_URL", "ws://127.0.0.1:9999"}}));
    EXPECT_FALSE(s.localMode);
    EXPECT_EQ(s.firebase.projectId, QStringLiteral("acme-prod"));
    EXPECT_EQ(s.storageBucket(), QStringLiteral("acme-prod.firebasestorage.app"));
    EXPECT_EQ(s.realtimeBaseUrl, QUrl(QStringLiteral("ws://127.0.0.1:9999")));
}

TEST(Settings, RetranscribePieceLengthFallsBackToTenMinutes)
{
    struct Case { const char *value; int expected; };
    // Only a positive whole number is kept: empty text, zero, a negative number and words all give
    // 600 seconds.
    for (const Case &c : {Case{"90", 90}, Case{"", 600}, Case{"0", 600}, Case{"-5", 600}, Case{"ten", 600}}) {
        const Settings s = Settings::fromEnvironment(environmentOf({{"NOLV_RETRANSCRIBE_PIECE_SECONDS", c.value}}));
        EXPECT_EQ(s.retranscribePieceSeconds, c.expected) << c.value;
    }
}

TEST(ApiKey, EnvironmentWinsOverDotEnvFile)
{
    QTemporaryDir dir;
    // The file also holds a key, so the result shows that the environment is read first.
    writeFile(dir.filePath(QStringLiteral(".env.local")), "OPENAI_API_KEY=from-file\n");
    EXPECT_EQ(openAiApiKey(environmentOf({{"OPENAI_API_KEY", "from-env"}}), dir.path()), QStringLiteral("from-env"));
}

TEST(ApiKey, DotEnvFileForms)
{
    struct Case { const char *content; const char *expected; };
    // Covers comment lines, an export prefix, double and single quotes, and spaces around the
    // equals sign or at the end of the line. An empty value gives an empty key, a longer name that
    // starts with the same letters is not matched, and when the key appears twice the last
    // assignment wins.
    const Case cases[] = {
        {"OPENAI_API_KEY=sk-plain\n", "sk-plain"},
        {"# comment\nexport OPENAI_API_KEY=\"sk-quoted\"\n", "sk-quoted"},
        {"OTHER=1\nOPENAI_API_KEY = 'sk-single' \n", "sk-single"},
        {"OPENAI_API_KEY=\n", ""},
        {"OPENAI_API_KEY_OLD=sk-no\n", ""},
        {"OPENAI_API_KEY=first\nOPENAI_API_KEY=second\n", "second"},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral(".env.local")), c.content);
        EXPECT_EQ(openAiApiKey(QProcessEnvironment(), dir.path()), QString::fromUtf8(c.expected)) << c.content;
    }
}

TEST(ApiKey, MissingEverywhereIsEmpty)
{
    QTemporaryDir dir;
    EXPECT_TRUE(openAiApiKey(QProcessEnvironment(), dir.path()).isEmpty());
}
