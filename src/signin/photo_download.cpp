/*
 * downloadPhoto sends one GET and watches its progress, aborting once the received or announced
 * size passes the limit. After the reply finishes it requires status 200, a body no larger than
 * the limit, an "image/" content type and a known image signature; any failure yields empty bytes.
 * looksLikeImage is the signature test, usable on its own.
 */
#include "signin/photo_download.h"

#include "signin/signin_log.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScopeGuard>

namespace nolv::signin {
namespace {

constexpr int kPhotoDownloadTimeoutMs = 30 * 1000;

} // namespace

bool looksLikeImage(const QByteArray &bytes)
{
    // WebP needs at least 12 bytes: "RIFF", four size bytes, then "WEBP" at offset 8.
    return bytes.startsWith("\xFF\xD8\xFF")                                    // JPEG
        || bytes.startsWith("\x89PNG\r\n\x1A\n")                               // PNG
        || bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a")            // GIF
        || (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP");
}

QCoro::Task<QByteArray> downloadPhoto(QNetworkAccessManager &network, QUrl url, qint64 maxBytes)
{
    QNetworkRequest request(url);
    // Qt aborts the transfer when no data moves for 30 s.
    request.setTransferTimeout(kPhotoDownloadTimeoutMs);
    QNetworkReply *reply = network.get(request);
    bool tooLarge = false;
    // Only trivially destructible captures here: GCC 12 may destroy a lambda temporary in a
    // coroutine frame twice.
    bool *flag = &tooLarge;
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, maxBytes, flag](qint64 received, qint64 total) {
        // total is -1 when the server sends no length, so then only received counts. The flag
        // makes the abort happen once.
        if (!*flag && (received > maxBytes || total > maxBytes)) {
            *flag = true;
            reply->abort();
        }
    });
    // The coroutine resumes inside the reply's finished signal: never delete it there.
    const auto cleanup = qScopeGuard([reply] {
        // The progress handler holds a pointer into this coroutine frame, so it is cut off before
        // the frame ends; the guard runs at every co_return.
        QObject::disconnect(reply, &QNetworkReply::downloadProgress, nullptr, nullptr);
        reply->deleteLater();
    });
    co_await qCoro(reply).waitForFinished();

    // The abort also sets an error on the reply, so this case is checked first to log the
    // size-specific reason.
    if (tooLarge) {
        qCInfo(lcSignIn).noquote() << "[auth] the profile photo is larger than" << maxBytes << "bytes; not mirrored";
        co_return QByteArray();
    }
    if (reply->error() != QNetworkReply::NoError || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        co_return QByteArray();
    // Reading one byte past the limit is what exposes an oversized body. With a limit of 5 MiB, 5
    // MiB + 1 bytes fails the size check below.
    const QByteArray body = reply->read(maxBytes + 1);
    // Normalised so that "Image/PNG " compares as "image/png".
    const QString contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString().trimmed().toLower();
    if (body.size() > maxBytes || !contentType.startsWith(QLatin1String("image/")) || !looksLikeImage(body)) {
        qCInfo(lcSignIn).noquote() << "[auth] the profile photo is not an image of at most" << maxBytes << "bytes; not mirrored";
        co_return QByteArray();
    }
    co_return body;
}

} // namespace nolv::signin
