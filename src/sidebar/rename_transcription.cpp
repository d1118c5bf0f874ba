/*
 * Retitles one transcription through a single library write built by transcriptTitleWrite; any
 * exception is caught and logged, so callers never see a failure.
 */
#include "sidebar/rename_transcription.h"

#include "cloud/model/transcript_doc.h"
#include "core/exception.h"
#include "sidebar/sidebar_log.h"
#include "store/library.h"

namespace nolv::sidebar {

void renameTranscription(store::Library &library, const QString &docId, const QString &title)
{
    try {
        library.write({cloud::model::transcriptTitleWrite(library.uid(), docId, title)});
    } catch (...) {
        qCWarning(lcSidebar).noquote() << "[sidebar] title update failed: " + describeException(std::current_exception());
    }
}

} // namespace nolv::sidebar
