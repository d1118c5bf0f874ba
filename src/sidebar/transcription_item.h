#pragma once

#include "store/library_types.h"

#include <QList>

namespace nolv::sidebar {

// One saved transcription as the sidebar lists it: what a row shows and is sorted by (id,
// title as shown, creation time or time first seen), a few hundred bytes. The document's
// other fields and its rows stay in the library until the transcription is opened.
using TranscriptionItem = store::TranscriptSummary;

// The list order: newest first by sort time; equal times by id, ascending (code units).
using store::listsBefore;

// A published list: a value that is never changed once made (copies share it).
using TranscriptionList = QList<TranscriptionItem>;

} // namespace nolv::sidebar
