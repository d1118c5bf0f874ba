/*
 * Builds canonical field paths from nested field names and splits slash-separated resource paths
 * into checked segments. fieldPath quotes every name that isSimpleName refuses. documentSegments
 * and collectionSegments share segmentsOf and differ only in the segment parity they demand.
 */
#include "cloud/firestore/field_path.h"

#include "cloud/cloud_error.h"

namespace nolv::cloud::firestore_detail {
namespace {

bool isSimpleName(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name.at(i).unicode();
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
        const bool digit = c >= u'0' && c <= u'9';
        // A digit passes only after the first character, so "a1" stays bare while "1a", "a.b" or
        // "a-b" get back-ticks.
        if (!(letter || (digit && i > 0)))
            return false;
    }
    return true;
}

QStringList segmentsOf(const QString &path, bool document)
{
    const QStringList segments = path.split(u'/');
    for (const QString &segment : segments) {
        // An empty path splits into one empty segment, so it is refused here along with "a//b",
        // "./x" and "../x".
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            throw CloudError(QStringLiteral("invalid-argument"), QStringLiteral("Invalid path \"%1\".").arg(path));
    }
    // "users/u1" has two segments, an even count, so it passes as a document and throws as a
    // collection; "users" passes only as a collection.
    if ((segments.size() % 2 == 0) != document) {
        throw CloudError(QStringLiteral("invalid-argument"),
                         QStringLiteral("Invalid %1 path \"%2\".").arg(document ? QLatin1String("document") : QLatin1String("collection"), path));
    }
    return segments;
}

} // namespace

QString fieldPath(const QStringList &segments)
{
    QStringList parts;
    parts.reserve(segments.size());
    for (const QString &segment : segments) {
        if (isSimpleName(segment)) {
            parts << segment;
        } else {
            QString escaped = segment;
            // Backslashes are doubled before back-ticks are escaped, so the backslash added for a
            // back-tick is not doubled again: a`b becomes `a\`b`.
            escaped.replace(u'\\', QLatin1String("\\\\")).replace(u'`', QLatin1String("\\`"));
            parts << u'`' + escaped + u'`';
        }
    }
    return parts.join(u'.');
}

QStringList documentSegments(const QString &path)
{
    return segmentsOf(path, true);
}

QStringList collectionSegments(const QString &path)
{
    return segmentsOf(path, false);
}

} // namespace nolv::cloud::firestore_detail
