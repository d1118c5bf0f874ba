/*
 * setSource cancels any earlier download, clears the image and then either reads a qrc: or file:
 * URL from disk or starts a network GET. Both paths end in finish, which decodes the bytes and
 * sets the status to Ready or Error. paint draws the decoded image cropped to cover the item's
 * circle. m_reply marks the one download that still counts; a reply that finishes after being
 * replaced is ignored.
 */
#include "signin/round_image.h"

#include <QFile>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QQmlEngine>

namespace nolv::signin {

RoundImage::RoundImage(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

RoundImage::~RoundImage()
{
    // The QPointer is null when the reply has already been deleted, so only a live download is
    // aborted.
    if (m_reply)
        m_reply->abort();
}

QNetworkAccessManager *RoundImage::network()
{
    // The QML engine's manager is preferred; a private one is made once, on first need, only when
    // the item has no engine or the engine has none.
    if (QQmlEngine *engine = qmlEngine(this); engine && engine->networkAccessManager())
        return engine->networkAccessManager();
    if (!m_ownNetwork)
        m_ownNetwork = std::make_unique<QNetworkAccessManager>();
    return m_ownNetwork.get();
}

void RoundImage::setSource(const QUrl &source)
{
    // Setting the same URL again neither reloads nor changes the status.
    if (source == m_source)
        return;
    m_source = source;
    Q_EMIT sourceChanged();
    if (m_reply) {
        QNetworkReply *old = m_reply;
        m_reply = nullptr;
        // The old reply is disconnected before it is aborted, so its finished signal cannot hand
        // stale bytes to finish.
        old->disconnect(this);
        old->abort();
        old->deleteLater();
    }
    // The old picture is cleared and repainted right away, so it never shows while the new source
    // loads.
    m_image = QImage();
    update();
    if (source.isEmpty()) {
        setStatus(Null);
        return;
    }
    setStatus(Loading);

    if (source.scheme() == QLatin1String("qrc") || source.isLocalFile()) {
        // "qrc:/assets/a.png" becomes the resource path ":/assets/a.png".
        QFile file(source.isLocalFile() ? source.toLocalFile() : QLatin1Char(':') + source.path());
        // One byte over the limit is read so that finish can reject an oversized file.
        const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.read(kMaxBytes + 1) : QByteArray();
        // Answered from the event loop, as a download would be, so bindings see Loading first.
        QMetaObject::invokeMethod(this, [this, bytes] { finish(bytes); }, Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request(source);
    request.setTransferTimeout(30 * 1000);
    QNetworkReply *reply = network()->get(request);
    m_reply = reply;
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64 total) {
        // An abort makes the reply finish with an error, which leads to Error through finish.
        if (received > kMaxBytes || total > kMaxBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater(); // never deleted inside its own finished signal
        // This finished signal belongs to a reply that a later setSource already replaced.
        if (reply != m_reply)
            return;
        m_reply = nullptr;
        const bool ok = reply->error() == QNetworkReply::NoError
            && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
        // A network error or any status other than 200 passes empty bytes, which ends in Error.
        finish(ok ? reply->read(kMaxBytes + 1) : QByteArray());
    });
}

void RoundImage::finish(const QByteArray &bytes)
{
    QImage image;
    // Empty, oversized or undecodable bytes all leave the image null, and so the status becomes
    // Error.
    if (!bytes.isEmpty() && bytes.size() <= kMaxBytes)
        image.loadFromData(bytes);
    m_image = image;
    setStatus(image.isNull() ? Error : Ready);
    update();
}

void RoundImage::setStatus(Status status)
{
    // The signal is sent only on a real change, so repeated Loading or Error states do not
    // re-trigger bindings.
    if (status == m_status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
}

void RoundImage::paint(QPainter *painter)
{
    if (m_image.isNull())
        return;
    const QRectF box = boundingRect();
    // Cover the circle: scale the short side to fit and crop the long one, centred.
    const QSizeF scaled = QSizeF(m_image.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
    const QRectF target(box.center().x() - scaled.width() / 2, box.center().y() - scaled.height() / 2, scaled.width(), scaled.height());
    QPainterPath circle;
    circle.addEllipse(box);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setClipPath(circle);
    painter->drawImage(target, m_image);
}

} // namespace nolv::signin
