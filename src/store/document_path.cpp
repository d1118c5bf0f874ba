/*
 * Maps a document path to one of the two library collections and an id, only for the given user
 * and only when exactly one segment follows the collection.
 */
#include "store/document_path.h"

#include "cloud/model/paths.h"

namespace nolv::store {

std::optional<LibraryDocument> LibraryDocument::parse(const QString &uid, const QString &path)
{
    const QString root = cloud::model::userDocPath(uid) + u'/';
    // An empty uid is refused whatever the path.
    if (uid.isEmpty() || !path.startsWith(root))
        return std::nullopt;
    const QStringView rest = QStringView(path).mid(root.size());
    const qsizetype slash = rest.indexOf(u'/');
    // -1 means no slash after the root; 0 means an empty collection name.
    if (slash <= 0)
        return std::nullopt;
    const QStringView collection = rest.left(slash);
    const QStringView id = rest.mid(slash + 1);
    // One segment only: a path like ".../transcriptions/abc/x" is refused.
    if (id.isEmpty() || id.contains(u'/'))
        return std::nullopt;
    if (collection == u"transcriptions")
        return LibraryDocument{Collection::Transcripts, id.toString()};
    if (collection == u"recordings")
        return LibraryDocument{Collection::Recordings, id.toString()};
    return std::nullopt;
}

} // namespace nolv::store
