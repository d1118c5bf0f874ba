#pragma once

#include <QString>

#include <optional>

namespace nolv::store {

// A document of one user's library, named by its path: a transcript
// "users/<uid>/transcriptions/<id>" or a recording status document
// "users/<uid>/recordings/<stamp>".
struct LibraryDocument
{
    enum class Collection { Transcripts, Recordings };
    Collection collection;
    QString id; // the transcript's id or the recording stamp

    // The document that `path` names when it lies in `uid`'s library; none otherwise (another
    // user, another collection, a malformed path).
    static std::optional<LibraryDocument> parse(const QString &uid, const QString &path);
};

} // namespace nolv::store
