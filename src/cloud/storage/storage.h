#pragma once

#include "cloud/storage/storage_metadata.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>

namespace nolv::env {
struct Settings;
}

namespace nolv::cloud {

class TokenSource;

// Client of Firebase Storage's REST interface (/v0/b/<bucket>/o), speaking for the signed-in
// user whose ID token the TokenSource supplies ("Authorization: Firebase <idToken>").
// Objects are named by their full path in the bucket, without a leading "/".
//
// Every operation is a coroutine that runs on the thread that owns this object. Failures
// throw CloudError with the code the Firebase clients use:
//   "object-not-found"     the object does not exist (HTTP 404)
//   "unauthorized"         the rules refused the request (403)
//   "unauthenticated"      no valid sign-in (401)
//   "quota-exceeded"       the bucket's quota is used up (402)
//   "no-download-url"      the object has no download token, so no download address
//   "retry-limit-exceeded" the service kept failing (5xx, 408, 429 or no connection) past the
//                          retry time
//   "unknown"              anything else; the message carries the service's own text
// Transient failures are retried with growing pauses until the retry time of the kind of
// operation (maxUploadRetryTime, maxDownloadRetryTime, else maxOperationRetryTime) has passed.
// A transfer that stalls for a minute counts as a lost connection.
//
// The object must outlive the operations it started.
class Storage
{
public:
    Storage(const env::Settings &settings, TokenSource &tokens);
    ~Storage();
    Storage(const Storage &) = delete;
    Storage &operator=(const Storage &) = delete;

    // The bucket's name, e.g. "demo-nolv.appspot.com".
    QString bucket() const;
    // http://<emulator host>/v0/b/<bucket>/o, or the service's own address.
    QUrl baseUrl() const;

    // Uploads a local file, read from disk as it goes (never held whole in memory): small
    // files in one multipart request, larger ones by the resumable protocol in chunks.
    // Returns the stored object's metadata.
    QCoro::Task<StorageMetadata> putFile(QString path, QString localFile, QString contentType,
                                         CustomMetadata customMetadata = {});
    // Uploads bytes held in memory.
    QCoro::Task<StorageMetadata> putData(QString path, QByteArray data, QString contentType,
                                         CustomMetadata customMetadata = {});

    // Downloads the object into `localFile`, written as it arrives. The file appears (or is
    // replaced) only once the whole object has arrived; a failed download leaves no file.
    // Returns the number of bytes written.
    QCoro::Task<qint64> writeToFile(QString path, QString localFile);

    // The object's long-lived download address (?alt=media&token=<its first download token>),
    // usable without signing in.
    QCoro::Task<QUrl> downloadUrl(QString path);

    QCoro::Task<StorageMetadata> metadata(QString path);

    // Deletes the object; throws "object-not-found" when there is none.
    QCoro::Task<> remove(QString path);

    // Retry budgets, as in the Firebase clients (2 minutes for single requests, 10 minutes for
    // uploads and downloads by default).
    void setMaxOperationRetryTime(std::chrono::milliseconds time);
    void setMaxUploadRetryTime(std::chrono::milliseconds time);
    void setMaxDownloadRetryTime(std::chrono::milliseconds time);
    // Upload chunk size of the resumable protocol, and the size from which it is used.
    void setChunkSize(qint64 bytes);
    void setResumableThreshold(qint64 bytes);

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace nolv::cloud
