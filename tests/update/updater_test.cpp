/*
 * Drives the Updater end to end against a FakeUpdateServer. The fixture publishes releases signed
 * with a test SigningKey, points the updater at the server's feed, and reads each outcome from the
 * UpdateWindowState the updater owns. Time comes from the fixture's `now`, and URLs are recorded
 * instead of opened, so schedules and the Open button can be checked exactly. makeUpdater may be
 * called again mid-test to stand for a fresh launch on the same preferences, server and downloads
 * folder. The last fixture puts UpdateChecks, the home screen's entry point, over the same
 * updater.
 */
#include "fake_update_server.h"

#include "core/exception.h"
#include "support/await.h"
#include "update/update_checks.h"
#include "update/updater.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

using namespace nolv;
using namespace nolv::update;
using nolv::test::await;
using nolv::test::FakeUpdateServer;
using nolv::test::FeedItem;
using nolv::test::feedXml;
using nolv::test::SigningKey;
using nolv::test::waitUntil;
using Stage = UpdateWindowState::Stage;

namespace {

// Twenty days in seconds (20 × 86400). setScheduledCheckInterval takes seconds, and the
// expectations add it with QDateTime::addSecs.
constexpr qint64 kTwentyDays = 1728000;

// Deterministic bytes: byte i is (i * 131 + 7) % 251, so i = 0, 1, 2 give 7, 138, 18. Every run
// builds the same package, and a change at any offset alters the content the signature covers.
QByteArray packageBytes(qsizetype size)
{
    // Every byte is overwritten by the loop, so skipping initialisation is harmless.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + 7) % 251);
    return bytes;
}

// Each test gets its own temporary folder, fake server, signing key and updater. Members are built
// in declaration order, so `dir` exists before `preferences` and `downloads()` use it.
struct UpdaterFixture : ::testing::Test
{
    QTemporaryDir dir;
    FakeUpdateServer server;
    SigningKey signer;
    QNetworkAccessManager network;
    // Preferences live in an INI file inside the temporary folder, so the last-check time the
    // updater writes never reaches the real settings.
    QSettings preferences{dir.filePath(QStringLiteral("preferences.ini")), QSettings::IniFormat};
    // The updater's clock. options.now reads this member on every call, so a test moves time just
    // by assigning a new value.
    QDateTime now = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
    QList<QUrl> opened;
    // The package every publish() signs and, unless told otherwise, serves: 300000 bytes.
    QByteArray package = packageBytes(300000);
    std::unique_ptr<Updater> updater;

    QString downloads() const { return dir.filePath(QStringLiteral("Downloads")); }
    QStringList downloadedFiles() const
    {
        // Hidden files are included, so a leftover partial download with a dotted name would also
        // be counted.
        return QDir(downloads()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Passing false leaves options.publicKey unset; NoKeyMeansNothingIsDownloaded relies on this
    // to get a refusal.
    void makeUpdater(bool withKey = true)
    {
        Updater::Options options;
        options.currentVersion = QStringLiteral("0.1.0");
        if (withKey)
            options.publicKey = Ed25519PublicKey::fromBase64(signer.publicKeyBase64());
        options.downloadDirectory = downloads();
        options.now = [this] { return now; };
        // Records the URL instead of opening anything and reports success, so tests can compare
        // `opened` with the expected file or notes link.
        options.openUrl = [this](const QUrl &url) {
            opened.append(url);
            return true;
        };
        // Replaces any earlier updater, destroying it together with its window state. Network,
        // preferences and server stay the same.
        updater = std::make_unique<Updater>(&network, &preferences, options);
    }

    UpdaterFixture() { makeUpdater(); }

    // Publishes one release; `served` is what the host hands out (the signed bytes by default).
    FeedItem publish(const char *version, std::optional<QByteArray> served = std::nullopt)
    {
        // The server's file table is keyed by this name. A second publish of the same version
        // overwrites the served bytes.
        const QString name = QStringLiteral("nolv_%1_amd64.deb").arg(QString::fromLatin1(version));
        server.files[name] = served.value_or(package);
        // The announced length and signature are always those of `package`, whatever `served`
        // holds. A test can therefore serve altered bytes under an honest announcement.
        FeedItem item{QString::fromLatin1(version), server.url(QStringLiteral("/files/") + name), package.size(),
                      signer.signBase64(package), {}, {}, {}};
        return item;
    }

    // Dereferences the window state of the current updater. Call it only after makeUpdater, and
    // again after each makeUpdater.
    UpdateWindowState &window() const { return *updater->window(); }
    void check()
    {
        // The feed URL is set again before every check, so checks after makeUpdater also find the
        // server.
        updater->setFeedUrl(server.url(QStringLiteral("/appcast-linux.xml")));
        // Waits for the check to finish. A failed check surfaces as an exception here, which
        // FailedChecksThrowAndShowNothing expects.
        await(updater->checkForUpdates());
    }
    // True once a download has ended, either with a package ready to open or with a refusal or
    // failure. Tests poll it with waitUntil.
    bool settled() const
    {
        const Stage s = window().stage();
        return s == Stage::Ready || s == Stage::Refused || s == Stage::Failed;
    }
};

} // namespace

TEST_F(UpdaterFixture, UpToDateThenNewerVersionWithNotes)
{
    // The feed lists the installed 0.1.0 and an older 0.0.9; neither is newer than currentVersion,
    // so the result is UpToDate.
    server.feed = feedXml({publish("0.1.0"), publish("0.0.9")});
    check();
    EXPECT_TRUE(window().visible());
    EXPECT_EQ(window().stage(), Stage::UpToDate);
    EXPECT_EQ(window().heading(), QStringLiteral("You're up to date"));
    EXPECT_EQ(window().primaryText(), QStringLiteral("OK"));
    // On UpToDate the primary button is OK, which closes the window.
    window().primary();
    EXPECT_FALSE(window().visible());

    FeedItem newer = publish("0.2.0");
    // HTML release notes. Only their text may reach the window: "Faster export" survives, and no
    // '<' is left of any tag.
    newer.description = QStringLiteral("<h2>What's new</h2><ul><li>Faster export</li></ul><script>alert(1)</script>");
    server.feed = feedXml({publish("0.1.0"), newer});
    check();
    EXPECT_TRUE(window().visible());
    EXPECT_EQ(window().stage(), Stage::Available);
    EXPECT_EQ(window().message(), QStringLiteral("nolv 0.2.0 is available; you have 0.1.0."));
    EXPECT_TRUE(window().releaseNotesVisible());
    EXPECT_TRUE(window().releaseNotes().contains(QStringLiteral("Faster export")));
    EXPECT_FALSE(window().releaseNotes().contains(u'<'));
    EXPECT_EQ(window().primaryText(), QStringLiteral("Download"));
    EXPECT_EQ(window().secondaryText(), QStringLiteral("Later"));
    EXPECT_FALSE(window().releaseNotesLinkVisible());
    // A successful check stores its time in the preferences, as milliseconds since the epoch of
    // the injected clock.
    EXPECT_EQ(preferences.value(QLatin1String(Updater::kLastCheckKey)).toLongLong(), now.toMSecsSinceEpoch());
}

TEST_F(UpdaterFixture, NotesFromTheReleaseNotesLink)
{
    // The notes page is served by the same fake server. Its body text becomes the window's release
    // notes, and the link button appears.
    server.files[QStringLiteral("notes.html")] = "<html><body><p>Release notes for 0.2.0</p></body></html>";
    FeedItem newer = publish("0.2.0");
    newer.notesLink = server.url(QStringLiteral("/files/notes.html")).toString();
    server.feed = feedXml({newer});
    check();
    EXPECT_EQ(window().releaseNotes(), QStringLiteral("Release notes for 0.2.0"));
    EXPECT_TRUE(window().releaseNotesLinkVisible());
    window().openReleaseNotes();
    EXPECT_EQ(opened, QList<QUrl>{QUrl(newer.notesLink)});
}

TEST_F(UpdaterFixture, VerifiedDownloadLandsInDownloadsAndCanBeOpened)
{
    server.feed = feedXml({publish("0.2.0")});
    check();
    // The primary button of an Available offer starts the download. The stage turns Downloading at
    // once, while the transfer itself runs asynchronously.
    window().primary(); // Download
    EXPECT_EQ(window().stage(), Stage::Downloading);
    EXPECT_TRUE(window().progressVisible());
    ASSERT_TRUE(waitUntil([&] { return settled(); })) << window().message().toStdString();
    ASSERT_EQ(window().stage(), Stage::Ready) << window().message().toStdString();
    // Exactly one file, under the published name, with nothing left beside it.
    EXPECT_EQ(downloadedFiles(), QStringList{QStringLiteral("nolv_0.2.0_amd64.deb")});
    const QString path = QDir(downloads()).filePath(QStringLiteral("nolv_0.2.0_amd64.deb"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), package);
    EXPECT_DOUBLE_EQ(window().progress(), 1.0);
    EXPECT_EQ(window().heading(), QStringLiteral("nolv 0.2.0 is ready to install"));

    // Open hands the file's local URL to openUrl and hides the window.
    window().primary(); // Open
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(path)});
    EXPECT_FALSE(window().visible());

    // Checking again brings back the ready package rather than offering it anew.
    check();
    // A second check finds the already verified package and returns to Ready instead of offering a
    // new download.
    EXPECT_EQ(window().stage(), Stage::Ready);
    EXPECT_TRUE(window().visible());
}

// The first two cases break the signature and are refused; the last two break the announced length
// and fail. In every case nothing may be left in Downloads, and no Open button is offered.
TEST_F(UpdaterFixture, DownloadRefusals)
{
    struct Case
    {
        const char *name;
        std::function<void(FeedItem &, QByteArray &served)> change;
        Stage outcome;
    };
    const Case cases[] = {
        {"one changed byte", [](FeedItem &, QByteArray &served) { served[1000] = char(served[1000] ^ 0x20); }, Stage::Refused},
        {"signed by another key", [](FeedItem &item, QByteArray &served) { item.signature = SigningKey().signBase64(served); }, Stage::Refused},
        {"longer than announced", [](FeedItem &, QByteArray &served) { served.append("trailing"); }, Stage::Failed},
        {"shorter than announced", [](FeedItem &, QByteArray &served) { served.chop(10); }, Stage::Failed},
    };
    for (const Case &c : cases) {
        // A fresh updater per case, so a Ready package or refusal from the previous case does not
        // carry over.
        makeUpdater();
        QByteArray served = package;
        FeedItem item = publish("0.2.0");
        c.change(item, served);
        // The changed bytes replace the ones publish() stored under the same name.
        server.files[QStringLiteral("nolv_0.2.0_amd64.deb")] = served;
        server.feed = feedXml({item});
        check();
        window().primary();
        ASSERT_TRUE(waitUntil([&] { return settled(); })) << c.name;
        EXPECT_EQ(window().stage(), c.outcome) << c.name << ": " << window().message().toStdString();
        EXPECT_TRUE(downloadedFiles().isEmpty()) << c.name;
        EXPECT_NE(window().primaryText(), QStringLiteral("Open")) << c.name;
    }
}

TEST_F(UpdaterFixture, NoKeyMeansNothingIsDownloaded)
{
    // Without a public key nothing can be verified, so the updater refuses before fetching. The
    // server records zero hits for the package, and the message names the variable that supplies
    // the key.
    makeUpdater(false);
    server.feed = feedXml({publish("0.2.0")});
    check();
    window().primary();
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    EXPECT_EQ(window().stage(), Stage::Refused);
    EXPECT_TRUE(window().message().contains(QStringLiteral("NOLV_UPDATE_PUBLIC_KEY")));
    EXPECT_EQ(server.hits.value(QStringLiteral("/files/nolv_0.2.0_amd64.deb")), 0);
}

TEST_F(UpdaterFixture, RedirectOffThisMachineAndCancel)
{
    // The package URL redirects to a host other than the fake server. Following it ends in Failed
    // with "refused address", and the primary button becomes Try again.
    server.redirects[QStringLiteral("pkg")] = QUrl(QStringLiteral("http://updates.example/nolv.deb"));
    FeedItem item = publish("0.2.0");
    item.url = server.url(QStringLiteral("/redirect/pkg"));
    server.feed = feedXml({item});
    check();
    window().primary();
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    EXPECT_EQ(window().stage(), Stage::Failed);
    EXPECT_TRUE(window().message().contains(QStringLiteral("refused address"))) << window().message().toStdString();
    EXPECT_EQ(window().primaryText(), QStringLiteral("Try again"));

    // Cancel returns to the offer; closing the window during a download stops it too.
    server.feed = feedXml({publish("0.2.0")});
    // A fresh updater, so the second half starts from a plain offer instead of the Failed state.
    makeUpdater();
    check();
    window().primary();
    // While downloading, the secondary button is Cancel. The stage goes back to Available
    // asynchronously, hence the wait, and the window stays open.
    window().secondary(); // Cancel
    ASSERT_TRUE(waitUntil([&] { return window().stage() == Stage::Available; }));
    EXPECT_TRUE(window().visible());
    window().primary();
    // Closing during a download also returns to Available, but hidden, and no partial file
    // remains.
    window().close();
    ASSERT_TRUE(waitUntil([&] { return window().stage() == Stage::Available; }));
    EXPECT_FALSE(window().visible());
    EXPECT_TRUE(downloadedFiles().isEmpty());
}

TEST_F(UpdaterFixture, FailedChecksThrowAndShowNothing)
{
    const QByteArray notXml = "<html>maintenance</html>";
    struct Case { const char *name; int status; QByteArray feed; };
    const Case cases[] = {
        {"not found", 404, feedXml({})},
        {"not a feed", 200, notXml},
        {"no usable release", 200, feedXml({FeedItem{QStringLiteral("0.2.0"), QUrl(QStringLiteral("http://updates.example/x.deb")), 10, QString(), {}, {}, {}}})},
    };
    for (const Case &c : cases) {
        // feedStatus and feed persist on the server between cases; each case sets both.
        server.feedStatus = c.status;
        server.feed = c.feed;
        EXPECT_THROW(check(), Exception) << c.name;
        EXPECT_FALSE(window().visible()) << c.name;
    }
    // None of the failed checks stored a last-check time.
    EXPECT_FALSE(preferences.contains(QLatin1String(Updater::kLastCheckKey)));
    // setFeedUrl throws for this address and for an empty URL.
    EXPECT_THROW(updater->setFeedUrl(QUrl(QStringLiteral("http://updates.example/appcast-linux.xml"))), Exception);
    EXPECT_THROW(updater->setFeedUrl(QUrl()), Exception);
}

TEST_F(UpdaterFixture, Schedule)
{
    server.feed = feedXml({publish("0.1.0")});
    updater->setFeedUrl(server.url(QStringLiteral("/appcast-linux.xml")));

    // A recent check: the next one is due 20 days after it.
    const QDateTime recent = now.addDays(-1);
    // The schedule is computed from the stored last-check time: one day ago plus twenty days.
    preferences.setValue(QLatin1String(Updater::kLastCheckKey), recent.toMSecsSinceEpoch());
    updater->setScheduledCheckInterval(kTwentyDays);
    EXPECT_EQ(updater->nextScheduledCheck(), recent.addSecs(kTwentyDays));

    // Overdue: a check runs by itself, in the background, and counts from now.
    preferences.setValue(QLatin1String(Updater::kLastCheckKey), now.addDays(-21).toMSecsSinceEpoch());
    // Setting the interval again re-reads the stored time. Now it is 21 days old, so a check
    // starts by itself, and the wait watches the server's hit count rather than a returned task.
    updater->setScheduledCheckInterval(kTwentyDays);
    ASSERT_TRUE(waitUntil([&] { return server.hits.value(QStringLiteral("/appcast-linux.xml")) == 1 && !updater->checking(); }));
    // After the background check, the next one counts from the injected `now`.
    EXPECT_EQ(updater->nextScheduledCheck(), now.addSecs(kTwentyDays));
    EXPECT_FALSE(window().visible()); // up to date: a background check shows nothing

    // A failed scheduled check is retried an hour later, not 20 days later.
    server.feedStatus = 500;
    preferences.setValue(QLatin1String(Updater::kLastCheckKey), now.addDays(-30).toMSecsSinceEpoch());
    updater->setScheduledCheckInterval(kTwentyDays);
    ASSERT_TRUE(waitUntil([&] { return server.hits.value(QStringLiteral("/appcast-linux.xml")) == 2 && !updater->checking(); }));
    // After a failed scheduled check, the next one is set 3600 seconds after now instead of a full
    // interval.
    ASSERT_TRUE(waitUntil([&] { return updater->nextScheduledCheck() == now.addSecs(3600); }));

    // A background check that finds a newer version opens the window.
    server.feedStatus = 200;
    server.feed = feedXml({publish("0.3.0")});
    // Moving the clock an hour forward makes the retry due; setting the interval again lets the
    // updater notice.
    now = now.addSecs(3600);
    updater->setScheduledCheckInterval(kTwentyDays);
    ASSERT_TRUE(waitUntil([&] { return window().visible(); }));
    EXPECT_EQ(window().stage(), Stage::Available);

    // A zero interval is rejected with an exception.
    EXPECT_THROW(updater->setScheduledCheckInterval(0), Exception);
}

// The home screen's calls.
struct UpdateChecksFixture : UpdaterFixture
{
    // The base fixture is built first, so `server` is running when this URL is taken.
    QUrl feedUrl = server.url(QStringLiteral("/appcast-linux.xml"));
    int feedHits() const { return server.hits.value(QStringLiteral("/appcast-linux.xml")); }
    // Reads the first-check flag UpdateChecks stores in the shared preferences; false when it is
    // absent.
    bool flag() { return preferences.value(QLatin1String(UpdateChecks::kFirstCheckDoneKey)).toBool(); }
};

TEST_F(UpdateChecksFixture, FirstLaunchChecksOnceOnThisMachine)
{
    server.feed = feedXml({publish("0.1.0")});
    EXPECT_FALSE(preferences.contains(QLatin1String(UpdateChecks::kFirstCheckDoneKey)));

    {
        // Scoped so this UpdateChecks is destroyed before the next launch is simulated below.
        UpdateChecks home(updater.get(), &preferences, feedUrl);
        await(home.initAutoUpdater());
        EXPECT_EQ(feedHits(), 1);
        EXPECT_TRUE(flag());
        // The first-launch check shows its result like a check on request, here UpToDate, and also
        // sets the twenty-day schedule.
        EXPECT_EQ(window().stage(), Stage::UpToDate); // the first check is a foreground one
        EXPECT_EQ(updater->nextScheduledCheck(), now.addSecs(kTwentyDays));
        // Set up again (sign out and in): configured again, no second first-launch check.
        await(home.initAutoUpdater());
        // A second UpdateChecks on the same preferences sees the flag and makes no further
        // first-launch check; the hit count stays at 1.
        UpdateChecks again(updater.get(), &preferences, feedUrl);
        await(again.initAutoUpdater());
        EXPECT_EQ(feedHits(), 1);
    }

    // The next launch: a new updater on the same preferences checks only on its schedule.
    makeUpdater();
    // The flag is already set, so the new updater is only configured: the feed URL is set and the
    // next check scheduled, without a request.
    UpdateChecks nextLaunch(updater.get(), &preferences, feedUrl);
    await(nextLaunch.initAutoUpdater());
    EXPECT_EQ(feedHits(), 1);
    EXPECT_EQ(updater->feedUrl(), feedUrl);
    EXPECT_EQ(updater->nextScheduledCheck(), now.addSecs(kTwentyDays));
}

TEST_F(UpdateChecksFixture, FailedFirstCheckStillSetsTheFlag)
{
    server.feedStatus = 503;
    // The first check fails with status 503, yet the flag is still set, no notice is emitted and
    // no window opens.
    UpdateChecks home(updater.get(), &preferences, feedUrl);
    QSignalSpy notices(&home, &UpdateChecks::notice);
    await(home.initAutoUpdater());
    EXPECT_EQ(feedHits(), 1);
    EXPECT_TRUE(flag());
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_FALSE(window().visible());
}

TEST_F(UpdateChecksFixture, NoFeedConfigured)
{
    // With an empty feed URL, initAutoUpdater neither sets the flag nor schedules anything;
    // nextScheduledCheck() converts to false.
    UpdateChecks home(updater.get(), &preferences, QUrl());
    QSignalSpy notices(&home, &UpdateChecks::notice);
    await(home.initAutoUpdater());
    EXPECT_FALSE(preferences.contains(QLatin1String(UpdateChecks::kFirstCheckDoneKey)));
    EXPECT_FALSE(updater->nextScheduledCheck());

    // A check on request still reports the missing feed, as a single notice naming the environment
    // variable.
    await(home.checkForUpdates());
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0][0].toString(), QStringLiteral("Update check failed: no update feed is configured (NOLV_UPDATE_FEED_BASE_URL)"));
}

TEST_F(UpdateChecksFixture, CheckOnRequest)
{
    server.feed = feedXml({publish("0.2.0")});
    UpdateChecks home(updater.get(), &preferences, feedUrl);
    QStringList notices;
    QList<bool> windowShownAtNotice;
    // Records, at each notice, whether the window was already visible. "Checking for updates…"
    // must come before the window opens.
    QObject::connect(&home, &UpdateChecks::notice, [&](const QString &text) {
        notices.append(text);
        windowShownAtNotice.append(window().visible());
    });
    await(home.checkForUpdates());
    EXPECT_EQ(notices, QStringList{QStringLiteral("Checking for updates…")});
    EXPECT_EQ(windowShownAtNotice, QList<bool>{false});
    EXPECT_TRUE(window().visible());
    EXPECT_EQ(window().stage(), Stage::Available);
    EXPECT_EQ(updater->feedUrl(), feedUrl);

    window().close();
    server.feedStatus = 500;
    notices.clear();
    // requestCheck returns without a task, so the test waits for both notices: the start notice
    // and the failure with a non-empty reason.
    home.requestCheck();
    ASSERT_TRUE(waitUntil([&] { return notices.size() == 2; }));
    EXPECT_EQ(notices[0], QStringLiteral("Checking for updates…"));
    EXPECT_TRUE(notices[1].startsWith(QStringLiteral("Update check failed: "))) << notices[1].toStdString();
    EXPECT_GT(notices[1].size(), QStringLiteral("Update check failed: ").size());
    EXPECT_FALSE(window().visible());
}

TEST_F(UpdateChecksFixture, HomeScreenGoneDuringTheCheck)
{
    server.feed = feedXml({publish("0.2.0")});
    // Deleted while its check is still pending. The task must still finish, emit no further
    // notice, and leave the updater to show the window.
    auto *home = new UpdateChecks(updater.get(), &preferences, feedUrl);
    QSignalSpy notices(home, &UpdateChecks::notice);
    auto task = home->checkForUpdates();
    delete home;
    await(std::move(task));
    EXPECT_EQ(notices.size(), 1); // only the one sent before the wait
    EXPECT_TRUE(window().visible());
}
