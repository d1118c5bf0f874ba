#pragma once

#include <QImage>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QNetworkReply;

namespace nolv::signin {

// An image drawn clipped to the circle that fills the item (the avatar's photo). Qt Quick
// 6.4 offers no rounded clip without graphical effects, which this system does not ship.
// Loads `source` once per change: http(s) through the QML engine's network access, qrc: and
// file: from disk.
class RoundImage : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)

public:
    enum Status { Null, Loading, Ready, Error };
    Q_ENUM(Status)

    // The largest image accepted; a larger answer is an error.
    static constexpr qint64 kMaxBytes = 5 * 1024 * 1024;

    explicit RoundImage(QQuickItem *parent = nullptr);
    ~RoundImage() override;

    QUrl source() const { return m_source; }
    void setSource(const QUrl &source);
    Status status() const { return m_status; }
    const QImage &image() const { return m_image; }

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void sourceChanged();
    void statusChanged();

private:
    void setStatus(Status status);
    void finish(const QByteArray &bytes);
    QNetworkAccessManager *network();

    QUrl m_source;
    Status m_status = Null;
    QImage m_image;
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QNetworkAccessManager> m_ownNetwork; // when no QML engine hands one
};

} // namespace nolv::signin
