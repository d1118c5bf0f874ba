/*
 * Downloads one URL with a byte ceiling, either into a buffer or piece by piece into a sink. run
 * sends the GET and then reacts to redirects, headers and arriving data through handlers that may
 * abort the reply and record a reason in m_failure. When the reply finishes, run reads the last
 * bytes and turns a cancel, the first recorded failure, a network error or a non-2xx status into
 * an exception. cancel may be called while run is waiting, and it aborts the live reply.
 */
#include "update/bounded_get.h"

#include "core/exception.h"
#include "update/update_urls.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <memory>

namespace nolv::update {
namespace {

constexpr int kTransferTimeoutMs = 30000; // without a byte for this long, the transfer fails

struct DeleteLater
{
    // The reply is released with deleteLater, because the owning pointer can go out of scope while
    // the reply is still delivering signals.
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};

} // namespace

BoundedGet::BoundedGet(QNetworkAccessManager *network, QUrl url, qint64 maxBytes, QObject *parent)
    : QObject(parent)
    , m_network(network)
    , m_url(std::move(url))
    , m_maxBytes(maxBytes)
{
}

void BoundedGet::cancel()
{
    m_canceled = true;
    if (m_reply)
        m_reply->abort();
}

void BoundedGet::stop(QNetworkReply *reply, QString reason)
{
    // Only the first reason is kept; later ones, including any caused by the abort itself, are
    // ignored.
    if (m_failure.isEmpty())
        m_failure = std::move(reason);
    reply->abort();
}

void BoundedGet::readAvailable(QNetworkReply *reply)
{
    if (!m_failure.isEmpty() || m_canceled)
        return;
    const QByteArray piece = reply->readAll();
    if (piece.isEmpty())
        return;
    m_received += piece.size();
    // The size is counted before the piece is delivered, so a piece that crosses the limit never
    // reaches the sink or the buffer.
    if (m_received > m_maxBytes) {
        stop(reply, QStringLiteral("%1 is larger than the expected %2 bytes").arg(m_url.toDisplayString()).arg(m_maxBytes));
        return;
    }
    QString error;
    if (m_sink) {
        if (!m_sink(piece, error)) {
            stop(reply, error);
            return;
        }
    } else {
        m_body.append(piece);
    }
    Q_EMIT progress(m_received);
}

QCoro::Task<> BoundedGet::run()
{
    if (!isAllowedUpdateUrl(m_url))
        throw Exception(QStringLiteral("refused address: ") + m_url.toDisplayString());
    if (m_canceled)
        throw Exception(QStringLiteral("canceled"));

    QNetworkRequest request(m_url);
    // Each redirect is judged before it is followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setTransferTimeout(kTransferTimeoutMs);
    std::unique_ptr<QNetworkReply, DeleteLater> reply(m_network->get(request));
    m_reply = reply.get();
    QNetworkReply *raw = reply.get();
    connect(raw, &QNetworkReply::redirected, this, [this, raw](const QUrl &to) {
        if (isAllowedUpdateUrl(to))
            Q_EMIT raw->redirectAllowed();
        else
            stop(raw, QStringLiteral("redirected to a refused address: ") + to.toDisplayString());
    });
    connect(raw, &QNetworkReply::metaDataChanged, this, [this, raw] {
        const QVariant length = raw->header(QNetworkRequest::ContentLengthHeader);
        // An announced Content-Length above the limit stops the download before any of the body
        // arrives.
        if (length.isValid() && length.toLongLong() > m_maxBytes)
            stop(raw, QStringLiteral("%1 is larger than the expected %2 bytes").arg(m_url.toDisplayString()).arg(m_maxBytes));
    });
    connect(raw, &QNetworkReply::readyRead, this, [this, raw] { readAvailable(raw); });

    co_await qCoro(raw).waitForFinished();
    // Data still unread when the reply finishes is taken here, because no further readyRead may
    // come.
    readAvailable(raw);
    raw->disconnect(this);
    m_reply.clear();

    if (m_canceled)
        throw Exception(QStringLiteral("canceled"));
    if (!m_failure.isEmpty())
        throw Exception(m_failure);
    if (raw->error() != QNetworkReply::NoError)
        throw Exception(raw->errorString());
    const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // For example, 304 or 404 fail here, while any status from 200 to 299 passes.
    if (status < 200 || status > 299)
        throw Exception(QStringLiteral("%1 answered HTTP %2").arg(m_url.toDisplayString()).arg(status));
}

} // namespace nolv::update
