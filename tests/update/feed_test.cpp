/*
 * Unit tests for the update feed pieces: version ordering, the feed address, and which download
 * addresses are allowed. It also checks reading items from feed XML built by feedXml, dropping bad
 * items, refusing bad documents, and Ed25519 verification with keys from SigningKey. The tests
 * call the functions directly, with no network.
 */
#include "fake_update_server.h"

#include "core/exception.h"
#include "update/appcast.h"
#include "update/ed25519.h"
#include "update/update_urls.h"
#include "update/version_compare.h"

#include <gtest/gtest.h>

using namespace nolv;
using namespace nolv::update;
using nolv::test::FeedItem;
using nolv::test::feedXml;

namespace {

// 64 bytes of 0x01 in base64. This has a signature's length, and the parse tests accept it without
// checking it against any key.
const QString kSignature = QString::fromLatin1(QByteArray(64, '\x01').toBase64());

FeedItem item(const char *version, const char *url = "https://updates.example/nolv.deb", qint64 length = 1000)
{
    // Defaults: an https address, length 1000, and no description, notes link or os.
    return FeedItem{QString::fromLatin1(version), QUrl(QString::fromLatin1(url)), length, kSignature, {}, {}, {}};
}

} // namespace

TEST(UpdateVersions, Comparison)
{
    // The order is -1, 0 or 1, or nullopt when either string is not a valid version.
    struct Case { const char *a; const char *b; std::optional<int> order; };
    // The cases show the rules. Missing parts count as zero, and parts compare as numbers, even
    // past 64 bits, with leading zeros ignored. A pre-release sorts below its release. An
    // alphanumeric identifier sorts above a numeric one. When the shared identifiers are equal,
    // the longer list is higher. Build metadata after "+" is ignored. A "v" prefix, empty parts, a
    // trailing dash or trailing space make a version invalid.
    const Case cases[] = {
        {"0.1.0", "0.1.0", 0},
        {"0.1", "0.1.0", 0},
        {"0.2.0", "0.1.9", 1},
        {"0.10.0", "0.9.0", 1},
        {"1.0.0", "0.99.99", 1},
        {"1.0.0-rc.1", "1.0.0", -1},
        {"1.0.0-rc.2", "1.0.0-rc.10", -1},
        {"1.0.0-alpha", "1.0.0-1", 1},
        {"1.0.0-rc.1", "1.0.0-rc.1.1", -1},
        {"1.0.0+build.7", "1.0.0", 0},
        {"007.1", "7.1", 0},
        {"123456789012345678901.0", "123456789012345678900.9", 1},
        {"", "1.0", std::nullopt},
        {"v1.0", "1.0", std::nullopt},
        {"1..0", "1.0", std::nullopt},
        {"1.0-", "1.0", std::nullopt},
        {"1.0 ", "1.0", std::nullopt},
    };
    for (const Case &c : cases) {
        const auto order = compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b));
        EXPECT_EQ(order, c.order) << c.a << " vs " << c.b;
        if (c.order) {
            // Swapping the arguments must negate every defined order.
            EXPECT_EQ(compareVersions(QString::fromLatin1(c.b), QString::fromLatin1(c.a)), -*c.order) << c.b << " vs " << c.a;
        }
    }
}

TEST(UpdateFeed, AddressesAndFeedPath)
{
    EXPECT_EQ(feedPath(), QStringLiteral("/appcast-linux.xml"));
    // The feed name is appended to the base path, with or without a trailing slash. An empty base
    // gives an empty address.
    EXPECT_EQ(feedUrlFor(QUrl(QStringLiteral("https://updates.example"))), QUrl(QStringLiteral("https://updates.example/appcast-linux.xml")));
    EXPECT_EQ(feedUrlFor(QUrl(QStringLiteral("https://updates.example/nolv/"))), QUrl(QStringLiteral("https://updates.example/nolv/appcast-linux.xml")));
    EXPECT_TRUE(feedUrlFor(QUrl()).isEmpty());

    struct Case { const char *url; bool allowed; };
    const Case cases[] = {
        {"https://updates.example/a.deb", true},
        {"http://127.0.0.1:8080/a.deb", true},
        {"http://[::1]/a.deb", true},
        {"http://localhost/a.deb", true},
        {"http://updates.example/a.deb", false},
        {"http://10.0.0.1/a.deb", false},
        {"ftp://updates.example/a.deb", false},
        {"file:///tmp/a.deb", false},
        {"https:///a.deb", false},
        {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isAllowedUpdateUrl(QUrl(QString::fromLatin1(c.url))), c.allowed) << c.url;
}

TEST(UpdateFeed, ReadsItemsAndPicksTheNewest)
{
    FeedItem notes = item("0.3.0");
    notes.description = QStringLiteral("<h2>New</h2><ul><li>Faster</li></ul>");
    notes.notesLink = QStringLiteral("https://updates.example/notes/0.3.0.html");
    // Items keep their feed order, so index 1 is 0.3.0.
    const Appcast feed = parseAppcast(feedXml({item("0.2.0"), notes, item("0.2.5")}));
    ASSERT_EQ(feed.items.size(), 3);
    EXPECT_TRUE(feed.skipped.isEmpty());
    const AppcastItem &third = feed.items[1];
    EXPECT_EQ(third.version, QStringLiteral("0.3.0"));
    EXPECT_EQ(third.displayVersion, QStringLiteral("0.3.0"));
    EXPECT_EQ(third.url, QUrl(QStringLiteral("https://updates.example/nolv.deb")));
    EXPECT_EQ(third.length, 1000);
    // The signature is kept as the decoded 64 bytes.
    EXPECT_EQ(third.edSignature, QByteArray(64, '\x01'));
    EXPECT_EQ(third.releaseNotesLink, QUrl(notes.notesLink));
    EXPECT_EQ(third.description, notes.description);

    // newestUpdate returns the highest version above the current one. When nothing is higher, or
    // the list is empty, it returns nothing.
    EXPECT_EQ(newestUpdate(feed.items, QStringLiteral("0.1.0"))->version, QStringLiteral("0.3.0"));
    EXPECT_EQ(newestUpdate(feed.items, QStringLiteral("0.2.9"))->version, QStringLiteral("0.3.0"));
    EXPECT_FALSE(newestUpdate(feed.items, QStringLiteral("0.3.0")));
    EXPECT_FALSE(newestUpdate(feed.items, QStringLiteral("1.0.0")));
    EXPECT_FALSE(newestUpdate({}, QStringLiteral("0.1.0")));
}

TEST(UpdateFeed, OlderFormWithVersionsOnTheEnclosure)
{
    // The version sits on the enclosure rather than in its own element. shortVersionString becomes
    // displayVersion.
    const QByteArray xml = R"(<rss xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel>
        <item><enclosure url="https://u.example/n.deb" length="5" sparkle:version="2.0" sparkle:shortVersionString="2.0 beta"
        sparkle:edSignature=")" + kSignature.toLatin1() + R"("/></item></channel></rss>)";
    const Appcast feed = parseAppcast(xml);
    ASSERT_EQ(feed.items.size(), 1);
    EXPECT_EQ(feed.items[0].version, QStringLiteral("2.0"));
    EXPECT_EQ(feed.items[0].displayVersion, QStringLiteral("2.0 beta"));
}

TEST(UpdateFeed, RefusesBadItems)
{
    FeedItem badSignature = item("0.5.0");
    badSignature.signature = QStringLiteral("not base64!");
    FeedItem shortSignature = item("0.5.0");
    shortSignature.signature = QString::fromLatin1(QByteArray(63, 'x').toBase64());
    FeedItem otherOs = item("9.0.0");
    otherOs.os = QStringLiteral("windows");
    FeedItem plainNotesLink = item("0.4.0");
    plainNotesLink.notesLink = QStringLiteral("http://updates.example/notes.html");

    // Of these eleven items two are kept, 0.4.0 and 0.4.1, and skipped records eight.
    const Appcast feed = parseAppcast(feedXml({
        item("0.5.0", "http://updates.example/nolv.deb"), // plain http off this machine
        item("0.5.0", "file:///etc/passwd"),
        item("0.5.0", "https://updates.example/nolv.deb", 0),
        item("0.5.0", "https://updates.example/nolv.deb", (qint64(1) << 30) + 1), // larger than any package
        item("0.5.0", "https://updates.example/nolv.deb", -5),
        item("not-a-version"),
        badSignature,
        shortSignature,
        otherOs,
        plainNotesLink, // kept, without the link
        item("0.4.1", "http://127.0.0.1:9/nolv.deb"),
    }));
    ASSERT_EQ(feed.items.size(), 2);
    EXPECT_EQ(feed.skipped.size(), 8);
    EXPECT_EQ(feed.items[0].version, QStringLiteral("0.4.0"));
    // A plain-http notes link is dropped, but the item itself stays.
    EXPECT_TRUE(feed.items[0].releaseNotesLink.isEmpty());
    EXPECT_EQ(feed.items[1].url, QUrl(QStringLiteral("http://127.0.0.1:9/nolv.deb")));
}

TEST(UpdateFeed, RefusesBadDocuments)
{
    // Three nested entities, each expanding ten times the last, so &c; stands for 1000 characters.
    const QByteArray entityBomb = R"(<?xml version="1.0"?>
<!DOCTYPE rss [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">]>
<rss><channel><item><title>&c;</title></item></channel></rss>)";
    // Every one of these must throw. They are an empty document, text that isn't XML, unbalanced
    // tags, a different root, an rss with no channel, a document that declares entities, and
    // content after the root element.
    const QByteArray cases[] = {
        "",
        "not xml at all",
        "<rss><channel><item></channel></rss>",
        "<feed><entry/></feed>",
        "<rss></rss>",
        entityBomb,
        "<rss><channel/></rss><!-- trailing --><extra/>",
    };
    for (const QByteArray &document : cases)
        EXPECT_THROW(parseAppcast(document), Exception) << document.constData();

    AppcastLimits small;
    // A 100-byte limit is smaller than a feed with one item, so parsing throws.
    small.maxFeedBytes = 100;
    EXPECT_THROW(parseAppcast(feedXml({item("1.0")}), small), Exception);

    // An empty channel is a valid feed without releases.
    EXPECT_TRUE(parseAppcast("<rss><channel><title>x</title></channel></rss>").items.isEmpty());
}

TEST(UpdateFeed, Ed25519Signatures)
{
    const nolv::test::SigningKey signer;
    const QByteArray message = "package bytes";
    const auto key = Ed25519PublicKey::fromBase64(signer.publicKeyBase64());
    ASSERT_TRUE(key);
    const QByteArray signature = QByteArray::fromBase64(signer.signBase64(message).toLatin1());
    // The signature verifies only for the exact message. Flipping one bit of the message, or
    // cutting the signature to 63 bytes, makes verify fail.
    EXPECT_TRUE(key->verify(message, signature));
    QByteArray changed = message;
    changed[3] = char(changed[3] ^ 0x01);
    EXPECT_FALSE(key->verify(changed, signature));
    EXPECT_FALSE(key->verify(message, signature.left(63)));

    // An empty string, base64 of the wrong length and text that isn't base64 all give no key.
    EXPECT_FALSE(Ed25519PublicKey::fromBase64(QString()));
    EXPECT_FALSE(Ed25519PublicKey::fromBase64(QStringLiteral("c2hvcnQ=")));
    EXPECT_FALSE(Ed25519PublicKey::fromBase64(QStringLiteral("%%%")));
}
