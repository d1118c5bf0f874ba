#include "retranscribe/recording_access.h"

#include "cloud/cloud_error.h"
#include "cloud/storage/storage.h"

namespace nolv::retranscribe {
namespace {

// A free coroutine, not a capturing lambda: the std::function that calls it may be copied or
// go away while it waits.
QCoro::Task<bool> existsIn(cloud::Storage *storage, QString path)
{
    try {
        co_await storage->metadata(std::move(path));
    } catch (const cloud::CloudError &error) {
        if (error.code() == QLatin1String("object-not-found"))
            co_return false;
        throw;
    }
    co_return true;
}

} // namespace

RecordingAccess::RecordingAccess(cloud::Storage &storage)
    : download([storage = &storage](QString path, QString localFile) { return storage->writeToFile(std::move(path), std::move(localFile)); })
    , exists([storage = &storage](QString path) { return existsIn(storage, std::move(path)); })
{
}

} // namespace nolv::retranscribe
