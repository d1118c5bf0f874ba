/*
 * Runs the release script end to end and checks that the updater reads what it writes. The script
 * makes a signing key, which must not be readable by group or others and must not be overwritten.
 * It then writes a feed for a package, which a FakeUpdateServer serves to an Updater. The intact
 * package reaches Ready and is left in the download folder. The same package with one bit flipped
 * is Refused and leaves nothing behind. Finally, a feed whose package address is plain http to
 * another host is refused, and no output file is written.
 */
#include "fake_update_server.h"

#include "support/await.h"
#include "update/updater.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace nolv::update;
using nolv::test::await;
using nolv::test::FakeUpdateServer;
using nolv::test::waitUntil;
using Stage = UpdateWindowState::Stage;

namespace {

// Runs the release script with the tool from this build; returns its standard output.
QString runScript(const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess script;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The script finds the appcast tool through this variable. Both the tool and script paths are
    // compiled into the test.
    environment.insert(QStringLiteral("NOLV_MAKE_APPCAST"), QStringLiteral(NOLV_MAKE_APPCAST_TOOL));
    script.setProcessEnvironment(environment);
    script.start(QStringLiteral(NOLV_MAKE_APPCAST_SCRIPT), arguments);
    // Waits up to 60 s. A crashed script reports -1 rather than its exit code.
    script.waitForFinished(60000);
    if (exitCode)
        *exitCode = script.exitStatus() == QProcess::NormalExit ? script.exitCode() : -1;
    return QString::fromUtf8(script.readAllStandardOutput()).trimmed();
}

} // namespace

// What the release script writes is what the updater reads: the package it signed is
// accepted, and the same package with one byte changed is refused.
TEST(AppcastScript, UpdaterAcceptsWhatTheScriptWritesAndRefusesAChangedByte)
{
    QTemporaryDir dir;
    FakeUpdateServer server;
    const QString keyFile = dir.filePath(QStringLiteral("signing.key"));
    int exitCode = 0;
    // With --generate-key, the script's standard output is the public key in base64.
    const QString publicKey = runScript({QStringLiteral("--generate-key"), QStringLiteral("--key-file"), keyFile}, &exitCode);
    ASSERT_EQ(exitCode, 0);
    ASSERT_TRUE(Ed25519PublicKey::fromBase64(publicKey)) << publicKey.toStdString();
    // Both group-read and other-read bits must be clear on the key file.
    EXPECT_EQ(QFile::permissions(keyFile) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    // A second generate-key run against an existing key file must fail.
    runScript({QStringLiteral("--generate-key"), QStringLiteral("--key-file"), keyFile}, &exitCode);
    EXPECT_NE(exitCode, 0); // a key is never overwritten

    // A fixed 200000-byte pattern, so both runs start from the same bytes.
    QByteArray package(200000, Qt::Uninitialized);
    for (qsizetype i = 0; i < package.size(); ++i)
        package[i] = char(i * 7 % 256);
    const QString packagePath = dir.filePath(QStringLiteral("nolv_0.2.0_amd64.deb"));
    {
        QFile file(packagePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(package);
    }
    const QString feedPath = dir.filePath(QStringLiteral("appcast-linux.xml"));
    // The feed's package and notes addresses point at the fake server, so the updater fetches both
    // locally.
    runScript({QStringLiteral("--package"), packagePath, QStringLiteral("--version"), QStringLiteral("0.2.0"),
               QStringLiteral("--url"), server.url(QStringLiteral("/files/nolv_0.2.0_amd64.deb")).toString(),
               QStringLiteral("--notes-url"), server.url(QStringLiteral("/files/notes.txt")).toString(),
               QStringLiteral("--key-file"), keyFile, QStringLiteral("--output"), feedPath},
              &exitCode);
    ASSERT_EQ(exitCode, 0);
    QFile feed(feedPath);
    ASSERT_TRUE(feed.open(QIODevice::ReadOnly));
    server.feed = feed.readAll();
    server.files[QStringLiteral("notes.txt")] = "Faster and smaller.";

    QNetworkAccessManager network;
    QSettings preferences(dir.filePath(QStringLiteral("preferences.ini")), QSettings::IniFormat);
    // The intact package runs first, then the changed one. Each run has its own download folder,
    // so the file checks don't see the other run's output. The preferences file is shared between
    // the runs.
    for (const bool changeOneByte : {false, true}) {
        QByteArray served = package;
        if (changeOneByte)
            served[123456] = char(served[123456] ^ 0x01);
        server.files[QStringLiteral("nolv_0.2.0_amd64.deb")] = served;
        const QString downloads = dir.filePath(changeOneByte ? QStringLiteral("changed") : QStringLiteral("intact"));

        Updater::Options options;
        options.currentVersion = QStringLiteral("0.1.0");
        // The updater checks against the key the script printed, so only the script's signature
        // can verify.
        options.publicKey = Ed25519PublicKey::fromBase64(publicKey);
        options.downloadDirectory = downloads;
        // URL opening is stubbed to succeed, so the test opens nothing.
        options.openUrl = [](const QUrl &) { return true; };
        Updater updater(&network, &preferences, options);
        updater.setFeedUrl(server.url(QStringLiteral("/appcast-linux.xml")));
        await(updater.checkForUpdates());
        UpdateWindowState &window = *updater.window();
        ASSERT_EQ(window.stage(), Stage::Available);
        EXPECT_EQ(window.releaseNotes(), QStringLiteral("Faster and smaller."));
        // From Available, the primary action starts the download. The wait then runs until the
        // stage leaves Downloading.
        window.primary();
        ASSERT_TRUE(waitUntil([&] { return window.stage() != Stage::Downloading; }));
        // Hidden files are listed too, so a leftover partial download would show up in the checks.
        const QStringList files = QDir(downloads).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        if (changeOneByte) {
            EXPECT_EQ(window.stage(), Stage::Refused) << window.message().toStdString();
            EXPECT_TRUE(files.isEmpty());
        } else {
            EXPECT_EQ(window.stage(), Stage::Ready) << window.message().toStdString();
            EXPECT_EQ(files, QStringList{QStringLiteral("nolv_0.2.0_amd64.deb")});
        }
    }

    // Addresses the updater would refuse are refused when the feed is written.
    runScript({QStringLiteral("--package"), packagePath, QStringLiteral("--version"), QStringLiteral("0.2.0"),
               QStringLiteral("--url"), QStringLiteral("http://updates.example/nolv.deb"), QStringLiteral("--key-file"), keyFile,
               QStringLiteral("--output"), dir.filePath(QStringLiteral("refused.xml"))},
              &exitCode);
    EXPECT_NE(exitCode, 0);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("refused.xml"))));
}
