#pragma once

#include "cloud/firestore/field_value.h"

#include <QHash>
#include <QString>

// An account's documents made the local profile's: the storage paths they hold name the local
// profile's objects ("users/<uid>/..." becomes "users/local/..."), and the recordings that had
// to move to another stamp on this computer are named by their new stamp. Everything else is
// kept as stored.
namespace nolv::importer {

// An account's recording stamps (as stored) and the stamps they have here; a stamp not listed
// kept its value.
using StampMoves = QHash<QString, QString>;

// `path` when it names none of the account's own objects (kept as stored); else the same
// object of the local profile: a recording's "recordings_src/rec_<stamp>.wav" or
// "recordings/rec_<stamp>.mp3" under the stamp it has here, anything else under the same name.
QString rehomedStoragePath(const QString &uid, const QString &path, const StampMoves &moves);

// A transcript: "recordingStamp" (when it is a stamp that moved) and "recordingSrcPath".
cloud::FieldMap rehomedTranscript(const QString &uid, cloud::FieldMap fields, const StampMoves &moves);

// A recording status document: "srcPath" and "mp3Path"; "mp3Url", the address of an emulator
// that will not run again, becomes null (as before a conversion).
cloud::FieldMap rehomedRecordingStatus(const QString &uid, cloud::FieldMap fields, const StampMoves &moves);

} // namespace nolv::importer
