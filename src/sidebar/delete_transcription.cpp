/*
 * Deletes a transcription in two steps. DeletionPlan::of first reads the stamp and source path
 * from the document's fields and resolves the candidate recording paths. deleteTranscription then
 * checks whether another transcription shares the stamp, writes the document deletions together
 * with any Storage deletions, and hands the Storage paths to the remover only after that write
 * succeeds.
 */
#include "sidebar/delete_transcription.h"

#include "cloud/model/fields.h"
#include "cloud/model/paths.h"
#include "core/exception.h"
#include "sidebar/sidebar_log.h"
#include "store/library.h"

namespace nolv::sidebar {

using cloud::model::DocumentWrite;

DeletionPlan DeletionPlan::of(const QString &uid, const QString &docId, const cloud::FieldMap &fields)
{
    namespace transcript = cloud::model::transcript;
    DeletionPlan plan;
    plan.docId = docId;
    const cloud::FieldValue &stamp = cloud::fieldOf(fields, transcript::recordingStamp);
    // A stamp that is not a string, or is blank after trimming, leaves both stampText and stamp
    // unset, so no sharing check or status path follows.
    if (stamp.isString() && !stamp.toString().trimmed().isEmpty()) {
        plan.stampText = stamp.toString().trimmed();
        plan.stamp = cloud::model::RecordingStamp::parse(*plan.stampText);
    }
    const cloud::FieldValue &src = cloud::fieldOf(fields, transcript::recordingSrcPath);
    // The source path is passed untrimmed, and only when it is a non-blank string;
    // recordingCandidates may still derive one from the stamp.
    const std::optional<QString> srcText = src.isString() && !src.toString().trimmed().isEmpty() ? std::optional<QString>(src.toString()) : std::nullopt;
    const cloud::model::RecordingCandidates candidates = cloud::model::recordingCandidates(uid, plan.stamp, srcText);
    plan.convertedPath = candidates.converted;
    plan.sourcePath = candidates.source;
    return plan;
}

void deleteTranscription(store::Library &library, const DeletionPlan &plan, const RecordingRemover &removeRecordings)
{
    const QString &uid = library.uid();
    QStringList storageDeletes;
    try {
        bool shared = false;
        if (plan.stampText) {
            // Shared as soon as any id with the same stamp differs from this one: for ids {a, b}
            // and docId a, shared becomes true.
            for (const QString &id : library.transcriptIdsWithStamp(*plan.stampText))
                shared = shared || id != plan.docId;
        }
        QList<DocumentWrite> writes{{DocumentWrite::Kind::Delete, cloud::model::transcriptDocPath(uid, plan.docId), {}}};
        if (!shared) { // else the recordings stay for the other transcriptions
            if (plan.stamp)
                writes.append({DocumentWrite::Kind::Delete, cloud::model::recordingStatusDocPath(uid, *plan.stamp), {}});
            if (plan.convertedPath)
                storageDeletes.append(*plan.convertedPath);
            if (plan.sourcePath)
                storageDeletes.append(*plan.sourcePath);
        }
        // Document and Storage deletions go out as one library write, so a throw here deletes
        // nothing.
        library.write(writes, storageDeletes);
    } catch (...) {
        qCWarning(lcSidebar).noquote() << "[sidebar] delete failed: " + describeException(std::current_exception());
        return;
    }
    // Reached only after the write succeeded; the list is empty when the recording was shared or
    // no paths were resolved.
    if (removeRecordings && !storageDeletes.isEmpty())
        removeRecordings(storageDeletes);
}

} // namespace nolv::sidebar
