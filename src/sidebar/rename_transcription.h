#pragma once

#include <QCoroTask>
#include <QString>

namespace nolv::cloud {
class Firestore;
}

namespace nolv::sidebar {

// Retitles "users/<uid>/transcriptions/<docId>": the trimmed text, or "New Transcription" when
// that is empty. Never throws: a failure (the document is gone, no network, ...) is logged as
// "[sidebar] title update failed: " + error, and the list keeps the old title. The list shows
// the new title when the live query brings the changed document.
QCoro::Task<> renameTranscription(cloud::Firestore &firestore, QString uid, QString docId, QString title);

} // namespace nolv::sidebar
