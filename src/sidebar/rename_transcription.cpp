#include "sidebar/rename_transcription.h"

#include "cloud/model/transcript_doc.h"
#include "core/exception.h"
#include "sidebar/sidebar_log.h"

namespace nolv::sidebar {

QCoro::Task<> renameTranscription(cloud::Firestore &firestore, QString uid, QString docId, QString title)
{
    try {
        const cloud::model::DocumentWrite write = cloud::model::transcriptTitleWrite(uid, docId, title);
        co_await cloud::model::commit(firestore, write);
    } catch (...) {
        qCWarning(lcSidebar).noquote() << "[sidebar] title update failed: " + describeException(std::current_exception());
    }
}

} // namespace nolv::sidebar
