/*
 * Talks to the Firebase Storage REST endpoint, or a local emulator, to upload, download, inspect
 * and delete objects. Storage forwards each call to Private, which builds URLs from one encoded
 * base, adds the current ID token, and sends through one QNetworkAccessManager. Every operation
 * runs under a retry budget. send and download repeat transient failures with Backoff pauses and
 * renew a refused token once; resumable uploads resume from the offset the service reports. Final
 * failures become CloudError values through storage_errors, and an exhausted budget throws
 * retryLimitExceeded.
 */
#include "cloud/storage/storage.h"

#include "cloud/storage/storage_errors.h"
#include "cloud/storage/storage_log.h"
#include "cloud/storage/upload_source.h"
#include "cloud/token_source.h"
#include "env/settings.h"

#include <QCoroNetworkReply>
#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QScopeGuard>

namespace nolv::cloud {
namespace {

using namespace std::chrono_literals;
namespace errors = storage_errors;

// Default resumable chunk of 4 MiB. setChunkSize changes it, and the service's granularity may
// round it down.
constexpr qint64 kDefaultChunkSize = 4 * 1024 * 1024;
// As the Firebase clients: anything larger goes by the resumable protocol.
constexpr qint64 kDefaultResumableThreshold = 256 * 1024;
// A transfer that moves no byte for this long is given up and counted as a lost connection.
constexpr int kTransferTimeoutMs = 60000;
// Pauses double from 1 s up to 64 s (1, 2, 4, ... 32, 64, 64), each with up to 999 ms of jitter
// added.
constexpr auto kFirstRetryPause = 1000ms;
constexpr auto kLongestRetryPause = 64000ms;
// Only the first 64 KiB of a failed download's body is kept, enough for an error message without
// holding a large reply.
constexpr qint64 kMaxErrorBody = 64 * 1024;
// Qt holds at most 1 MiB of an unread download before drain writes it out.
constexpr qint64 kDownloadBufferSize = 1024 * 1024;

QByteArray encoded(const QString &text)
{
    // Encodes every character outside the unreserved set, so "/" in an object path becomes %2F and
    // the whole path stays one URL segment.
    return QUrl::toPercentEncoding(text);
}

// Built as a named local before it is handed to a coroutine: GCC 12 destroys an aggregate
// temporary inside a co_await expression twice.
struct Outgoing
{
    QByteArray verb;
    QUrl url;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

// A finished HTTP exchange, kept after its reply is gone.
struct Exchange
{
    int status = 0; // 0 when no answer arrived
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorText;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;

    bool succeeded() const { return status >= 200 && status < 300; }
    bool transient() const { return errors::isTransient(status, error); }
    QByteArray header(const QByteArray &name) const
    {
        // Header names compare without case, as HTTP defines them. The first match wins, and a
        // missing header reads as empty.
        for (const auto &[key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }
    // A body that is not a JSON object reads as an empty object.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

struct ReplyDeleter
{
    // deleteLater rather than delete, so the reply is freed from the event loop and not while Qt
    // may still be delivering its signals.
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// Pauses between attempts, growing as the Firebase clients' do, within one deadline.
class Backoff
{
public:
    // The deadline starts when the Backoff is made, so one budget covers all attempts and pauses
    // together, not each attempt.
    explicit Backoff(std::chrono::milliseconds budget)
        : m_deadline(budget.count())
    {
    }

    // Waits before the next attempt; false when that attempt would start past the deadline.
    QCoro::Task<bool> pause()
    {
        const auto jitter = std::chrono::milliseconds(QRandomGenerator::global()->bounded(1000));
        const auto wait = m_next + jitter;
        // Example: with 5 s left and a wait of 8.3 s, the pause is refused and the caller gives up
        // instead of sleeping past the budget.
        if (m_deadline.remainingTimeAsDuration() < wait)
            co_return false;
        // Doubles only when a pause is granted. The cap keeps long failure runs at 64 s plus
        // jitter.
        m_next = std::min(m_next * 2, kLongestRetryPause);
        co_await QCoro::sleepFor(wait);
        co_return true;
    }

private:
    QDeadlineTimer m_deadline;
    std::chrono::milliseconds m_next = kFirstRetryPause;
};

} // namespace

class Storage::Private
{
public:
    Private(const env::Settings &settings, TokenSource &tokenSource)
        : bucket(settings.storageBucket())
        , tokens(tokenSource)
    {
        const QString &emulator = settings.emulators.storage;
        // An emulator given as host and port is reached over plain http. The bucket is
        // percent-encoded into the path, so base ends in "/v0/b/<encoded bucket>/o".
        base = (emulator.isEmpty() ? QByteArray("https://firebasestorage.googleapis.com") : "http://" + emulator.toUtf8())
            + "/v0/b/" + encoded(bucket) + "/o";
    }

    QUrl objectUrl(const QString &path, const QByteArray &query = {}) const
    {
        // StrictMode makes malformed encoding give an invalid URL rather than a silently repaired
        // one.
        return QUrl::fromEncoded(base + '/' + encoded(path) + (query.isEmpty() ? QByteArray() : '?' + query), QUrl::StrictMode);
    }

    // Uploads post to the object collection itself, naming the object in the "name" query
    // parameter.
    QUrl uploadUrl(const QString &path) const { return QUrl::fromEncoded(base + "?name=" + encoded(path), QUrl::StrictMode); }

    CloudError failure(const Exchange &exchange, const QString &path) const
    {
        return errors::fromResponse(exchange.status, exchange.error, exchange.errorText, exchange.body, path, bucket);
    }

    QCoro::Task<QNetworkRequest> request(QUrl url, const QList<std::pair<QByteArray, QByteArray>> &headers)
    {
        QNetworkRequest request(url);
        // The token is fetched for each request, so a token renewed after invalidateToken is used
        // on the next attempt. An empty token sends the request without authorization.
        const QString token = co_await tokens.idToken();
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Firebase " + token.toUtf8());
        for (const auto &[name, value] : headers)
            request.setRawHeader(name, value);
        // Qt aborts a transfer that moves no data for 60 s. The abort shows up as a network error
        // in the Exchange.
        request.setTransferTimeout(kTransferTimeoutMs);
        co_return request;
    }

    QCoro::Task<Exchange> sendOnce(Outgoing out)
    {
        const QNetworkRequest req = co_await request(out.url, out.headers);
        // sendCustomRequest takes any verb, so GET, POST and DELETE share this path. ReplyPtr
        // releases the reply on every exit, including exceptions.
        ReplyPtr reply(network.sendCustomRequest(req, out.verb, out.body));
        co_await qCoro(reply.get()).waitForFinished();
        Exchange exchange;
        // Reads 0 when no HTTP answer arrived, for example on a timeout or a refused connection.
        exchange.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        exchange.error = reply->error();
        exchange.errorText = reply->errorString();
        exchange.body = reply->readAll();
        exchange.headers = reply->rawHeaderPairs();
        co_return exchange;
    }

    // Sends until an answer that is not transient arrives, within `budget`. A refused token
    // is renewed once. Returns the last answer, which may be a failure.
    QCoro::Task<Exchange> send(Outgoing out, std::chrono::milliseconds budget)
    {
        Backoff backoff(budget);
        bool renewedToken = false;
        for (;;) {
            Exchange exchange = co_await sendOnce(out);
            // The first 401 invalidates the cached token and retries at once, without a pause or
            // any use of the budget. A second 401 is handled like any other answer.
            if (exchange.status == 401 && !renewedToken) {
                renewedToken = true;
                tokens.invalidateToken();
                continue;
            }
            // A success or a permanent failure is returned as it is; each caller decides whether
            // to throw.
            if (!exchange.transient())
                co_return exchange;
            qCDebug(lcStorage) << "storage request failed, retrying:" << out.verb << exchange.status << exchange.errorText;
            // When the budget cannot cover the next pause, the last error is dropped and
            // retryLimitExceeded is thrown instead.
            if (!co_await backoff.pause())
                throw errors::retryLimitExceeded();
        }
    }

    QJsonObject resource(const QString &path, const QString &contentType, const CustomMetadata &custom) const
    {
        // Custom metadata goes under "metadata" only when present, so an empty map sends no such
        // key.
        QJsonObject json{{QStringLiteral("name"), path}, {QStringLiteral("contentType"), contentType}};
        if (!custom.isEmpty()) {
            QJsonObject metadata;
            for (auto it = custom.begin(); it != custom.end(); ++it)
                metadata.insert(it.key(), it.value());
            json.insert(QStringLiteral("metadata"), metadata);
        }
        return json;
    }

    QCoro::Task<StorageMetadata> upload(QString path, std::unique_ptr<UploadSource> source, QString contentType, CustomMetadata custom)
    {
        // Both protocols declare a content type, so an empty one is replaced by the generic binary
        // type.
        if (contentType.isEmpty())
            contentType = QStringLiteral("application/octet-stream");
        // Example: with the default threshold of 262144, a 262144-byte source goes multipart and a
        // 262145-byte one resumable.
        if (source->size() > resumableThreshold)
            co_return co_await uploadResumable(path, std::move(source), contentType, custom);
        co_return co_await uploadMultipart(path, std::move(source), contentType, custom);
    }

    QCoro::Task<StorageMetadata> uploadMultipart(QString path, std::unique_ptr<UploadSource> source, QString contentType,
                                                 CustomMetadata custom)
    {
        // A random 64-bit number in decimal serves as the part boundary.
        const QByteArray boundary = QByteArray::number(QRandomGenerator::global()->generate64());
        const QByteArray json = QJsonDocument(resource(path, contentType, custom)).toJson(QJsonDocument::Compact);
        QByteArray body;
        body += "--" + boundary + "\r\nContent-Type: application/json; charset=utf-8\r\n\r\n" + json + "\r\n";
        body += "--" + boundary + "\r\nContent-Type: " + contentType.toUtf8() + "\r\n\r\n";
        // The whole source is read into memory, which the threshold keeps small by default.
        body += source->read(0, source->size());
        // The closing delimiter carries "--" after the boundary and ends the multipart body.
        body += "\r\n--" + boundary + "--";
        Outgoing out{"POST",
                     uploadUrl(path),
                     {{"X-Goog-Upload-Protocol", "multipart"}, {"Content-Type", "multipart/related; boundary=" + boundary}},
                     body};
        // send reuses the same Outgoing, so every retry sends the whole body again.
        const Exchange exchange = co_await send(std::move(out), uploadRetryTime);
        if (!exchange.succeeded())
            throw failure(exchange, path);
        co_return StorageMetadata::fromJson(exchange.json());
    }

    // Start, then send the file in chunks; the last chunk also finalises the object. After a
    // lost chunk the service is asked how much it kept, and the upload goes on from there.
    QCoro::Task<StorageMetadata> uploadResumable(QString path, std::unique_ptr<UploadSource> source, QString contentType,
                                                 CustomMetadata custom)
    {
        const qint64 size = source->size();
        // The start request carries only the object's metadata. Its final size and content type go
        // in X-Goog-Upload-Header-* headers, so the session knows them before any byte arrives.
        Outgoing start{"POST",
                       uploadUrl(path),
                       {{"X-Goog-Upload-Protocol", "resumable"},
                        {"X-Goog-Upload-Command", "start"},
                        {"X-Goog-Upload-Header-Content-Length", QByteArray::number(size)},
                        {"X-Goog-Upload-Header-Content-Type", contentType.toUtf8()},
                        {"Content-Type", "application/json; charset=utf-8"}},
                       QJsonDocument(resource(path, contentType, custom)).toJson(QJsonDocument::Compact)};
        // Only opening the session uses send's retries. Chunks are retried below by querying and
        // resuming instead.
        const Exchange started = co_await send(std::move(start), uploadRetryTime);
        if (!started.succeeded())
            throw failure(started, path);
        const QUrl sessionUrl = QUrl::fromEncoded(started.header("X-Goog-Upload-URL"), QUrl::StrictMode);
        // Needs both a parseable session address and an "active" status; without them there is no
        // session to send chunks to.
        if (!sessionUrl.isValid() || started.header("X-Goog-Upload-Status") != "active")
            throw errors::unknown(QStringLiteral("The service did not open an upload session for '%1'.").arg(path));

        // Chunks are whole multiples of the service's granularity (except the last).
        qint64 chunk = chunkSize;
        // Example: a granularity of 262144 and a chunk of 1000000 give 786432. A chunk of 100000,
        // smaller than the granularity, grows to 262144.
        if (const qint64 granularity = started.header("X-Goog-Upload-Chunk-Granularity").toLongLong(); granularity > 0)
            chunk = std::max(granularity, chunk / granularity * granularity);

        qint64 offset = 0;
        // Made at the first failure and dropped after any chunk that succeeds, so each run of
        // failures gets a fresh budget and starts pausing from 1 s again.
        std::optional<Backoff> backoff;
        bool renewedToken = false;
        for (;;) {
            // Example: 10 MiB with 4 MiB chunks sends 4, 4 and 2 MiB, the last with finalize. An
            // empty source sends one empty chunk that finalizes at once.
            const qint64 length = std::min(chunk, size - offset);
            const bool last = offset + length >= size;
            Outgoing piece{"POST",
                           sessionUrl,
                           {{"X-Goog-Upload-Protocol", "resumable"},
                            {"X-Goog-Upload-Command", last ? "upload, finalize" : "upload"},
                            {"X-Goog-Upload-Offset", QByteArray::number(offset)}},
                           source->read(offset, length)};
            // sendOnce, not send. A lost chunk must be followed by a query, not a blind resend at
            // the same offset.
            const Exchange sent = co_await sendOnce(std::move(piece));
            if (sent.succeeded()) {
                backoff.reset();
                const QByteArray status = sent.header("X-Goog-Upload-Status");
                // "final" is accepted on any chunk, not only the one sent with finalize.
                if (status == "final")
                    co_return StorageMetadata::fromJson(sent.json());
                // The finalizing chunk came back without a final status, so no object exists.
                // Stopping here avoids looping past the end.
                if (last)
                    throw errors::unknown(QStringLiteral("The service did not finish the upload of '%1'.").arg(path));
                offset += length;
                continue;
            }
            // The token is renewed once for the whole upload, not once per chunk. Every branch
            // that does not throw falls through to the query.
            if (sent.status == 401 && !renewedToken) {
                renewedToken = true;
                tokens.invalidateToken();
            } else if (!sent.transient()) {
                throw failure(sent, path);
            } else {
                qCDebug(lcStorage) << "upload chunk failed, resuming:" << sent.status << sent.errorText;
                if (!backoff)
                    backoff.emplace(uploadRetryTime);
                if (!co_await backoff->pause())
                    throw errors::retryLimitExceeded();
            }
            // Learn what the service kept before sending again.
            Outgoing query{"POST", sessionUrl, {{"X-Goog-Upload-Protocol", "resumable"}, {"X-Goog-Upload-Command", "query"}}, {}};
            // The query has its own retries under a fresh upload budget, and its answer sets the
            // next offset.
            const Exchange state = co_await send(std::move(query), uploadRetryTime);
            if (!state.succeeded())
                throw failure(state, path);
            if (state.header("X-Goog-Upload-Status") == "final")
                co_return StorageMetadata::fromJson(state.json());
            bool known = false;
            const qint64 received = state.header("X-Goog-Upload-Size-Received").toLongLong(&known);
            // A missing or non-numeric count, or one outside 0 to size, leaves no offset to resume
            // from.
            if (!known || received < 0 || received > size)
                throw errors::unknown(QStringLiteral("The service lost track of the upload of '%1'.").arg(path));
            // Example: size 10 MiB, a chunk from 8 MiB lost, and the service reporting 4 MiB: the
            // next chunk starts at 4 MiB.
            offset = received;
        }
    }

    // written counts bytes passed to the file in one attempt. download returns it only for an
    // attempt that succeeded.
    struct Download
    {
        Exchange exchange;
        qint64 written = 0;
    };

    // One attempt: the body goes straight into a temporary file beside `localFile`, which
    // takes its place only when everything arrived.
    QCoro::Task<Download> downloadOnce(QString path, QString localFile)
    {
        // QSaveFile writes to a temporary file and replaces localFile only on commit, so a failed
        // attempt leaves any earlier file untouched.
        QSaveFile file(localFile);
        if (!file.open(QIODevice::WriteOnly))
            throw errors::unknown(QStringLiteral("Cannot write '%1': %2").arg(localFile, file.errorString()));
        const QUrl url = objectUrl(path, "alt=media");
        const QList<std::pair<QByteArray, QByteArray>> noHeaders;
        const QNetworkRequest req = co_await request(url, noHeaders);
        ReplyPtr reply(network.get(req));
        QNetworkReply *r = reply.get();
        // Without a bound Qt reads the socket as fast as it can, and a large object then
        // piles up in memory whenever this thread is slower than the network.
        r->setReadBufferSize(kDownloadBufferSize);
        Download result;
        QString writeError;
        // Runs on every readyRead and once more after the reply finishes. A non-2xx body is
        // collected up to kMaxErrorBody; a success body goes to the file. After a failed write the
        // reply is aborted and later bytes are ignored.
        const auto drain = [&] {
            const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QByteArray bytes = r->readAll();
            if (status < 200 || status >= 300) {
                result.exchange.body += bytes.left(kMaxErrorBody - result.exchange.body.size());
            } else if (writeError.isEmpty() && !bytes.isEmpty()) {
                if (file.write(bytes) != bytes.size()) {
                    writeError = file.errorString();
                    r->abort();
                }
                result.written += bytes.size();
            }
        };
        // The slot runs in the reply's context. The guard disconnects it before drain's captured
        // locals leave scope.
        const QMetaObject::Connection connection = QObject::connect(r, &QIODevice::readyRead, r, drain);
        const auto disconnect = qScopeGuard([&] { QObject::disconnect(connection); });
        co_await qCoro(r).waitForFinished();
        // A final drain picks up bytes that were still buffered when the reply finished.
        if (writeError.isEmpty())
            drain();
        if (!writeError.isEmpty())
            throw errors::unknown(QStringLiteral("Cannot write '%1': %2").arg(localFile, writeError));
        result.exchange.status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.exchange.error = r->error();
        result.exchange.errorText = r->errorString();
        // Commit needs both a 2xx status and no network error; a transfer cut after its headers
        // has the first without the second.
        if (result.exchange.succeeded() && result.exchange.error == QNetworkReply::NoError) {
            if (!file.commit())
                throw errors::unknown(QStringLiteral("Cannot write '%1': %2").arg(localFile, file.errorString()));
        } else {
            file.cancelWriting();
            // A connection lost halfway still carries the 200 of its start.
            if (result.exchange.succeeded())
                result.exchange.status = 0;
        }
        co_return result;
    }

    QCoro::Task<qint64> download(QString path, QString localFile)
    {
        Backoff backoff(downloadRetryTime);
        bool renewedToken = false;
        for (;;) {
            // Each attempt starts the file over from byte 0; the request carries no range header
            // to resume a partial body.
            const Download attempt = co_await downloadOnce(path, localFile);
            const Exchange &exchange = attempt.exchange;
            // Only an attempt whose file was committed reaches here, so written is the size of
            // that file.
            if (exchange.succeeded())
                co_return attempt.written;
            if (exchange.status == 401 && !renewedToken) {
                renewedToken = true;
                tokens.invalidateToken();
                continue;
            }
            // A permanent failure is thrown at once, with the error body drain collected.
            if (!exchange.transient())
                throw failure(exchange, path);
            qCDebug(lcStorage) << "download failed, retrying:" << exchange.status << exchange.errorText;
            if (!co_await backoff.pause())
                throw errors::retryLimitExceeded();
        }
    }

    QCoro::Task<StorageMetadata> metadata(QString path)
    {
        Outgoing out{"GET", objectUrl(path), {}, {}};
        const Exchange exchange = co_await send(std::move(out), operationRetryTime);
        if (!exchange.succeeded())
            throw failure(exchange, path);
        co_return StorageMetadata::fromJson(exchange.json());
    }

    QString bucket;
    QByteArray base; // encoded
    TokenSource &tokens;
    QNetworkAccessManager network;
    // Budgets per kind of operation: metadata, delete and download-address lookups get 2 minutes,
    // uploads and downloads 10. The setters below replace them.
    std::chrono::milliseconds operationRetryTime = 2min;
    std::chrono::milliseconds uploadRetryTime = 10min;
    std::chrono::milliseconds downloadRetryTime = 10min;
    qint64 chunkSize = kDefaultChunkSize;
    qint64 resumableThreshold = kDefaultResumableThreshold;
};

Storage::Storage(const env::Settings &settings, TokenSource &tokens)
    : d(std::make_unique<Private>(settings, tokens))
{
}

Storage::~Storage() = default;

QString Storage::bucket() const
{
    return d->bucket;
}

QUrl Storage::baseUrl() const
{
    return QUrl::fromEncoded(d->base, QUrl::StrictMode);
}

QCoro::Task<StorageMetadata> Storage::putFile(QString path, QString localFile, QString contentType, CustomMetadata customMetadata)
{
    auto source = UploadSource::fromFile(localFile);
    auto metadata = co_await d->upload(std::move(path), std::move(source), std::move(contentType), std::move(customMetadata));
    co_return metadata;
}

QCoro::Task<StorageMetadata> Storage::putData(QString path, QByteArray data, QString contentType, CustomMetadata customMetadata)
{
    auto source = UploadSource::fromBytes(std::move(data));
    auto metadata = co_await d->upload(std::move(path), std::move(source), std::move(contentType), std::move(customMetadata));
    co_return metadata;
}

QCoro::Task<qint64> Storage::writeToFile(QString path, QString localFile)
{
    co_return co_await d->download(std::move(path), std::move(localFile));
}

QCoro::Task<QUrl> Storage::downloadUrl(QString path)
{
    // The address is rebuilt from the object's metadata, so each call costs one metadata request
    // under the operation budget.
    const StorageMetadata meta = co_await d->metadata(path);
    // As the Firebase clients: an object without a download token has no download address.
    if (meta.downloadTokens.isEmpty())
        throw errors::noDownloadUrl();
    // Only the first token is used when the object has several.
    co_return d->objectUrl(path, "alt=media&token=" + encoded(meta.downloadTokens.first()));
}

QCoro::Task<StorageMetadata> Storage::metadata(QString path)
{
    co_return co_await d->metadata(std::move(path));
}

QCoro::Task<> Storage::remove(QString path)
{
    Outgoing out{"DELETE", d->objectUrl(path), {}, {}};
    // Any final answer outside 2xx is thrown as a CloudError naming the path.
    const Exchange exchange = co_await d->send(std::move(out), d->operationRetryTime);
    if (!exchange.succeeded())
        throw d->failure(exchange, path);
}

void Storage::setMaxOperationRetryTime(std::chrono::milliseconds time)
{
    d->operationRetryTime = time;
}

void Storage::setMaxUploadRetryTime(std::chrono::milliseconds time)
{
    d->uploadRetryTime = time;
}

void Storage::setMaxDownloadRetryTime(std::chrono::milliseconds time)
{
    d->downloadRetryTime = time;
}

void Storage::setChunkSize(qint64 bytes)
{
    // A chunk size below 1 becomes 1, so each chunk of a non-empty upload moves the offset
    // forward.
    d->chunkSize = std::max<qint64>(bytes, 1);
}

void Storage::setResumableThreshold(qint64 bytes)
{
    // A negative threshold becomes 0, which sends every non-empty source by the resumable
    // protocol.
    d->resumableThreshold = std::max<qint64>(bytes, 0);
}

} // namespace nolv::cloud
