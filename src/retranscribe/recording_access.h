#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>

namespace nolv::cloud {
class Storage;
}

namespace nolv::retranscribe {

// Where re-transcription reads recordings, named by their storage paths: Firebase Storage in
// cloud mode, the local recordings folder in local mode (made by the composition root).
struct RecordingAccess
{
    // Copies the recording into `localFile` (whole or not at all) and returns its size.
    // Throws cloud::CloudError ("object-not-found" when there is no such recording).
    std::function<QCoro::Task<qint64>(QString path, QString localFile)> download;
    // Whether the recording exists; throws when that cannot be told (a failed request).
    std::function<QCoro::Task<bool>(QString path)> exists;

    RecordingAccess() = default;
    // The recordings in `storage`, which must outlive every copy. Implicit: Storage is how the
    // cloud path reaches recordings.
    RecordingAccess(cloud::Storage &storage);
};

} // namespace nolv::retranscribe
