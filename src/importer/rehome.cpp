/*
 * Rewrites an account's stored documents for the local profile. Storage paths in the account's own
 * area move under the local uid. Recording paths and stamps take their new stamp from StampMoves.
 * A recording status loses its download address.
 */
#include "importer/rehome.h"

#include "cloud/auth/user.h"
#include "cloud/model/fields.h"
#include "cloud/model/paths.h"
#include "cloud/model/recording_stamp.h"

namespace nolv::importer {

namespace model = cloud::model;
using model::RecordingStamp;

namespace {

QString localUid()
{
    return QString::fromLatin1(cloud::kLocalProfileUid);
}

RecordingStamp movedStamp(const RecordingStamp &stamp, const StampMoves &moves)
{
    // Moves are looked up by the stamp's toString() text rather than by the text as stored.
    const auto moved = moves.find(stamp.toString());
    if (moved == moves.end())
        return stamp;
    // A move whose target does not parse as a stamp leaves the stamp unchanged.
    return RecordingStamp::parse(*moved).value_or(stamp);
}

// Replaces the text value of `key` (when it holds text) by `change(value)`.
template<typename Change>
void changeText(cloud::FieldMap &fields, QLatin1StringView key, Change change)
{
    const auto it = fields.find(QString(key));
    if (it != fields.end() && it->second.isString())
        it->second = change(it->second.toString());
}

} // namespace

QString rehomedStoragePath(const QString &uid, const QString &path, const StampMoves &moves)
{
    const std::optional<QString> own = model::ownStoragePath(uid, path);
    if (!own)
        return path;
    if (const auto stamp = RecordingStamp::fromFilePath(*own)) {
        const RecordingStamp here = movedStamp(*stamp, moves);
        // Only the exact source WAV or converted MP3 path of that stamp is renamed by stamp; any
        // other file carrying a stamp falls through to the plain prefix swap.
        if (*own == model::sourceRecordingPath(uid, *stamp))
            return model::sourceRecordingPath(localUid(), here);
        if (*own == model::convertedRecordingPath(uid, *stamp))
            return model::convertedRecordingPath(localUid(), here);
    }
    // Keeps the tail after the account's user path and puts the local profile's user path in front
    // of it.
    return model::userDocPath(localUid()) + own->mid(model::userDocPath(uid).size());
}

cloud::FieldMap rehomedTranscript(const QString &uid, cloud::FieldMap fields, const StampMoves &moves)
{
    changeText(fields, model::transcript::recordingStamp, [&](const QString &value) {
        const auto stamp = RecordingStamp::parse(value);
        // A value that is not a stamp, or a stamp with no move, is kept exactly as stored, not
        // rewritten through toString().
        return stamp && moves.contains(stamp->toString()) ? movedStamp(*stamp, moves).toString() : value;
    });
    changeText(fields, model::transcript::recordingSrcPath, [&](const QString &value) { return rehomedStoragePath(uid, value, moves); });
    return fields;
}

cloud::FieldMap rehomedRecordingStatus(const QString &uid, cloud::FieldMap fields, const StampMoves &moves)
{
    for (const QLatin1StringView key : {model::recording::srcPath, model::recording::mp3Path})
        changeText(fields, key, [&](const QString &value) { return rehomedStoragePath(uid, value, moves); });
    const auto url = fields.find(QString(model::recording::mp3Url));
    // The address is nulled only when the field is present; an absent field is not added.
    if (url != fields.end())
        url->second = cloud::FieldValue(nullptr);
    return fields;
}

} // namespace nolv::importer
