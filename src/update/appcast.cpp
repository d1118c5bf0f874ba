/*
 * Parses an update feed, an RSS document carrying Sparkle elements, into checked release items.
 * parseAppcast walks rss, then channel, then item with a streaming reader and collects each item's
 * text and first enclosure into a RawItem without judging it. It rejects the whole feed on a DTD,
 * an XML error, an oversized document or a missing channel. Only after the document has been read
 * to its end are the items filtered by operating system and passed through check, which either
 * builds an AppcastItem or gives a reason that goes into skipped. newestUpdate then picks the
 * highest version above the running one.
 */
#include "update/appcast.h"

#include "core/exception.h"
#include "update/ed25519.h"
#include "update/update_urls.h"
#include "update/version_compare.h"

#include <QXmlStreamReader>

#include <variant>

namespace nolv::update {
namespace {

QString operatingSystem()
{
#if defined(Q_OS_MACOS)
    // This value is compared, ignoring case, against an enclosure's sparkle:os. Every build that
    // is not for macOS reports linux.
    return QStringLiteral("macos");
#else
    return QStringLiteral("linux");
#endif
}

// An item as written in the feed, before its checks.
struct RawItem
{
    QString title;
    QString version;
    QString shortVersion;
    QString description;
    QString releaseNotesLink;
    bool hasEnclosure = false;
    QString url;
    QString length;
    QString type;
    QString signature;
    QString os;
};

bool isSparkle(const QXmlStreamReader &xml)
{
    // Elements are matched by namespace URI, not by prefix, so any prefix bound to the Sparkle
    // namespace is accepted.
    return xml.namespaceUri() == QLatin1String(kSparkleNamespace);
}

bool isPlain(const QXmlStreamReader &xml, QLatin1String name)
{
    // A plain RSS element has no namespace, so the same local name in another namespace does not
    // match.
    return xml.namespaceUri().isEmpty() && xml.name() == name;
}

QString sparkleAttribute(const QXmlStreamAttributes &attributes, const char *name)
{
    return attributes.value(QLatin1String(kSparkleNamespace), QLatin1String(name)).toString().trimmed();
}

RawItem readItem(QXmlStreamReader &xml)
{
    RawItem item;
    while (xml.readNextStartElement()) {
        if (isPlain(xml, QLatin1String("title"))) {
            // IncludeChildElements keeps the text of nested elements instead of raising an error
            // on them.
            item.title = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
        } else if (isPlain(xml, QLatin1String("description"))) {
            item.description = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
        } else if (isSparkle(xml) && xml.name() == u"version") {
            // Sparkle elements are read as text only. A nested element inside one sets a reader
            // error, which parseAppcast later turns into a failure.
            item.version = xml.readElementText().trimmed();
        } else if (isSparkle(xml) && xml.name() == u"shortVersionString") {
            item.shortVersion = xml.readElementText().trimmed();
        } else if (isSparkle(xml) && xml.name() == u"releaseNotesLink") {
            item.releaseNotesLink = xml.readElementText().trimmed();
        } else if (isPlain(xml, QLatin1String("enclosure")) && !item.hasEnclosure) {
            const QXmlStreamAttributes attributes = xml.attributes();
            item.hasEnclosure = true;
            item.url = attributes.value(QLatin1String("url")).toString().trimmed();
            item.length = attributes.value(QLatin1String("length")).toString().trimmed();
            item.type = attributes.value(QLatin1String("type")).toString().trimmed();
            item.signature = sparkleAttribute(attributes, "edSignature");
            item.os = sparkleAttribute(attributes, "os");
            // Older feeds carry the versions on the enclosure.
            if (item.version.isEmpty())
                item.version = sparkleAttribute(attributes, "version");
            if (item.shortVersion.isEmpty())
                item.shortVersion = sparkleAttribute(attributes, "shortVersionString");
            // Skips the enclosure's content, so the reader stops on its end tag and the loop can
            // go on to the next sibling.
            xml.skipCurrentElement();
        } else {
            xml.skipCurrentElement();
        }
    }
    return item;
}

// The checked item, or the reason it is refused.
std::variant<AppcastItem, QString> check(const RawItem &raw, const AppcastLimits &limits)
{
    // The checks run in this order and the first failure gives the reason. The texts quoted in
    // reasons are cut to 64, 200 and 32 characters.
    if (!raw.hasEnclosure)
        return QStringLiteral("no enclosure");
    if (!isValidVersion(raw.version))
        return QStringLiteral("no valid version (\"%1\")").arg(raw.version.left(64));
    const QUrl url(raw.url, QUrl::StrictMode);
    if (!isAllowedUpdateUrl(url))
        return QStringLiteral("enclosure address refused (\"%1\")").arg(raw.url.left(200));
    bool numeric = false;
    // For example, "12345" gives 12345. "12kB", "0" or anything above maxPackageBytes (1 GiB by
    // default) is refused.
    const qint64 length = raw.length.toLongLong(&numeric);
    if (!numeric || length <= 0 || length > limits.maxPackageBytes)
        return QStringLiteral("enclosure length refused (\"%1\")").arg(raw.length.left(32));
    const auto signature = decodeBase64Strict(raw.signature);
    // The signature must decode as strict Base64 to exactly kSignatureBytes bytes; whether it
    // verifies against a key is not checked here.
    if (!signature || signature->size() != Ed25519PublicKey::kSignatureBytes)
        return QStringLiteral("no valid Ed25519 signature");

    AppcastItem item;
    item.title = raw.title;
    item.version = raw.version;
    item.displayVersion = raw.shortVersion.isEmpty() ? raw.version : raw.shortVersion;
    item.description = raw.description;
    item.url = url;
    item.length = length;
    item.type = raw.type;
    item.edSignature = *signature;
    const QUrl notes(raw.releaseNotesLink, QUrl::StrictMode);
    // A missing or refused release-notes link does not refuse the item; the link is simply left
    // empty.
    if (!raw.releaseNotesLink.isEmpty() && isAllowedUpdateUrl(notes))
        item.releaseNotesLink = notes;
    return item;
}

} // namespace

Appcast parseAppcast(const QByteArray &document, const AppcastLimits &limits)
{
    // The size is checked before any parsing starts.
    if (document.size() > limits.maxFeedBytes)
        throw Exception(QStringLiteral("the update feed is larger than %1 bytes").arg(limits.maxFeedBytes));

    QXmlStreamReader xml(document);
    Appcast appcast;
    QList<RawItem> raw;
    bool sawChannel = false;

    // fail always throws, so every call to it ends the parse.
    auto fail = [&](const QString &why) { throw Exception(QStringLiteral("the update feed is not valid: ") + why); };
    // Advances to the first element and refuses a DTD on the way, so no entity declaration is ever
    // processed.
    auto readToStart = [&]() -> bool {
        while (!xml.atEnd()) {
            const auto token = xml.readNext();
            if (token == QXmlStreamReader::DTD)
                fail(QStringLiteral("it declares a DTD"));
            if (token == QXmlStreamReader::StartElement)
                return true;
        }
        return false;
    };

    // When the reader has an error, its message explains the failure better than "not RSS" would.
    if (!readToStart() || !isPlain(xml, QLatin1String("rss")))
        fail(xml.hasError() ? xml.errorString() : QStringLiteral("it is not an RSS document"));
    while (xml.readNextStartElement()) {
        // Every channel under the root adds its items; other children of the root are skipped.
        if (!isPlain(xml, QLatin1String("channel"))) {
            xml.skipCurrentElement();
            continue;
        }
        sawChannel = true;
        while (xml.readNextStartElement()) {
            if (isPlain(xml, QLatin1String("item")))
                raw.append(readItem(xml));
            else
                xml.skipCurrentElement();
        }
    }
    // Anything after the root (and any error inside it) still has to be read to be judged.
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::DTD)
            fail(QStringLiteral("it declares a DTD"));
    }
    if (xml.hasError())
        fail(xml.errorString());
    if (!sawChannel)
        fail(QStringLiteral("it has no channel"));

    // Items for another operating system are dropped without a reason; items with no sparkle:os
    // count for every system.
    for (const RawItem &item : raw) {
        if (!item.os.isEmpty() && item.os.compare(operatingSystem(), Qt::CaseInsensitive) != 0)
            continue;
        auto checked = check(item, limits);
        if (auto *good = std::get_if<AppcastItem>(&checked))
            appcast.items.append(std::move(*good));
        else
            appcast.skipped.append(std::get<QString>(checked));
    }
    return appcast;
}

std::optional<AppcastItem> newestUpdate(const QList<AppcastItem> &items, const QString &currentVersion)
{
    std::optional<AppcastItem> newest;
    for (const AppcastItem &item : items) {
        const auto againstCurrent = compareVersions(item.version, currentVersion);
        // Versions that cannot be compared with the current one, or that are not newer than it,
        // are skipped.
        if (!againstCurrent || *againstCurrent <= 0)
            continue;
        // value_or(0) keeps the earlier candidate when two versions cannot be compared, and on
        // equal versions the first one stays.
        if (!newest || compareVersions(item.version, newest->version).value_or(0) > 0)
            newest = item;
    }
    return newest;
}

} // namespace nolv::update
