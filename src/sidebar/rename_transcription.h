#pragma once

#include <QString>

namespace nolv::store {
class Library;
}

namespace nolv::sidebar {

// Retitles a transcription of the library's user: the trimmed text, or "New Transcription"
// when that is empty; applied at once (and, in cloud mode, pushed to the cloud). Never throws:
// a failure (the transcription was deleted meanwhile, the library cannot write) is logged as
// "[sidebar] title update failed: " + error, and the list keeps the old title.
void renameTranscription(store::Library &library, const QString &docId, const QString &title);

} // namespace nolv::sidebar
