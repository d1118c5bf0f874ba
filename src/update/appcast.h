#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace nolv::update {

// One release of the update feed (an appcast: an RSS channel whose items carry Sparkle's
// elements). Only items that passed every check of parseAppcast are made.
struct AppcastItem
{
    QString title;
    QString version;        // sparkle:version, compared against the application's own
    QString displayVersion; // sparkle:shortVersionString, else the version
    QString description;    // inline release notes, as given (may be HTML)
    QUrl releaseNotesLink;  // sparkle:releaseNotesLink; empty when absent or refused
    QUrl url;               // enclosure url
    qint64 length = 0;      // enclosure length in bytes, > 0
    QString type;           // enclosure type
    QByteArray edSignature; // the 64 signature bytes of sparkle:edSignature
};

struct Appcast
{
    QList<AppcastItem> items;
    QStringList skipped; // why each refused item was left out
};

struct AppcastLimits
{
    qint64 maxFeedBytes = 1 << 20;
    qint64 maxPackageBytes = qint64(1) << 30;
};

inline constexpr auto kSparkleNamespace = "http://www.andymatuschak.org/xml-namespaces/sparkle";

// Reads a feed. Throws when the document is not well-formed XML, declares a DTD (entities
// are never expanded), is larger than the limit, or is no RSS channel. Items without a valid
// version, an allowed enclosure address (see isAllowedUpdateUrl), a length within the limit
// or a 64-byte signature are left out and listed in `skipped`; items for another operating
// system (sparkle:os) are left out silently.
Appcast parseAppcast(const QByteArray &document, const AppcastLimits &limits = {});

// The newest item that is newer than `currentVersion`, if any.
std::optional<AppcastItem> newestUpdate(const QList<AppcastItem> &items, const QString &currentVersion);

} // namespace nolv::update
