#pragma once

#include "cloud/firestore/field_value.h"
#include "cloud/model/transcript_row.h"

#include <QList>

// A transcript's rows as the "segments" list of segment maps.
namespace nolv::cloud::model {

// Reads "segments": elements that are not maps are skipped; a missing "startMs" or "endMs"
// reads as -1, a missing "text" as "", "speaker" only when it is text. A missing or null list
// reads as empty. Offsets stored as reals (written by another client) are truncated when
// finite and within 64 bits; any other offset (NaN, 1e300, text) reads as -1.
QList<TranscriptRow> readSegments(const FieldValue &segments);

// One map per row, in order: "startMs" and "endMs" as integers, "text", and "speaker" only
// when the row has one.
FieldValue writeSegments(const QList<TranscriptRow> &rows);

} // namespace nolv::cloud::model
