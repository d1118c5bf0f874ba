#include "sidebar/delete_transcription.h"

#include "cloud/cloud_error.h"
#include "cloud/firestore/firestore.h"
#include "cloud/model/fields.h"
#include "cloud/model/paths.h"
#include "cloud/storage/storage.h"
#include "core/exception.h"
#include "sidebar/sidebar_log.h"

namespace nolv::sidebar {
namespace {

QCoro::Task<> deleteObject(cloud::Storage &storage, QString path, QString logPrefix)
{
    try {
        co_await storage.remove(path);
    } catch (const cloud::CloudError &error) {
        if (error.code() == QLatin1String("object-not-found"))
            co_return;
        qCWarning(lcSidebar).noquote() << logPrefix + error.code() + u' ' + error.message();
    } catch (...) {
        qCWarning(lcSidebar).noquote() << logPrefix + describeException(std::current_exception());
    }
}

} // namespace

DeletionPlan DeletionPlan::of(const QString &uid, const QString &docId, const cloud::FieldMap &fields)
{
    namespace transcript = cloud::model::transcript;
    DeletionPlan plan;
    plan.docId = docId;
    const cloud::FieldValue &stamp = cloud::fieldOf(fields, transcript::recordingStamp);
    if (stamp.isString() && !stamp.toString().trimmed().isEmpty()) {
        plan.stampText = stamp.toString().trimmed();
        plan.stamp = cloud::model::RecordingStamp::parse(*plan.stampText);
    }
    const cloud::FieldValue &src = cloud::fieldOf(fields, transcript::recordingSrcPath);
    const std::optional<QString> srcText = src.isString() && !src.toString().trimmed().isEmpty() ? std::optional<QString>(src.toString()) : std::nullopt;
    const cloud::model::RecordingCandidates candidates = cloud::model::recordingCandidates(uid, plan.stamp, srcText);
    plan.convertedPath = candidates.converted;
    plan.sourcePath = candidates.source;
    return plan;
}

QCoro::Task<> deleteTranscription(cloud::Firestore &firestore, cloud::Storage &storage, QString uid, DeletionPlan plan)
{
    bool shared = false;
    try {
        if (plan.stampText) {
            const QString collection = cloud::model::transcriptionsPath(uid);
            const QString field(cloud::model::transcript::recordingStamp);
            const cloud::FieldValue value(*plan.stampText);
            const std::vector<cloud::Document> sharing = co_await firestore.query(collection, field, value);
            for (const cloud::Document &document : sharing) {
                if (document.id != plan.docId)
                    shared = true;
            }
        }
        cloud::WriteBatch batch = firestore.batch();
        batch.remove(cloud::model::transcriptDocPath(uid, plan.docId));
        if (plan.stamp && !shared)
            batch.remove(cloud::model::recordingStatusDocPath(uid, *plan.stamp));
        co_await batch.commit();
    } catch (...) {
        qCWarning(lcSidebar).noquote() << "[sidebar] delete failed: " + describeException(std::current_exception());
        co_return;
    }
    if (shared)
        co_return; // the recordings stay for the other transcriptions
    if (plan.convertedPath)
        co_await deleteObject(storage, *plan.convertedPath, QStringLiteral("[sidebar] mp3 delete failed: "));
    if (plan.sourcePath)
        co_await deleteObject(storage, *plan.sourcePath, QStringLiteral("[sidebar] wav delete failed: "));
}

} // namespace nolv::sidebar
