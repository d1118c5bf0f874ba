#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

namespace nolv::update {

// One GET of at most `maxBytes`, for the updater's downloads. It follows redirects only to
// allowed addresses (isAllowedUpdateUrl), stops as soon as the body passes the limit, and
// hands the body to a sink piece by piece (by default it is kept in memory).
class BoundedGet : public QObject
{
    Q_OBJECT

public:
    // Receives each piece of the body; returns false, with a reason, to stop the transfer.
    using Sink = std::function<bool(QByteArrayView piece, QString &error)>;

    BoundedGet(QNetworkAccessManager *network, QUrl url, qint64 maxBytes, QObject *parent = nullptr);

    void setSink(Sink sink) { m_sink = std::move(sink); }

    // Runs the request to its end. Throws nolv::Exception when the address is refused, the
    // transfer fails or is canceled, the server answers other than 2xx, or the limit is passed.
    QCoro::Task<> run();
    // Stops a running transfer; run() then throws.
    void cancel();
    bool canceled() const { return m_canceled; }

    const QByteArray &body() const { return m_body; }
    qint64 received() const { return m_received; }

Q_SIGNALS:
    void progress(qint64 received);

private:
    void readAvailable(QNetworkReply *reply);
    void stop(QNetworkReply *reply, QString reason);

    QNetworkAccessManager *m_network;
    QUrl m_url;
    qint64 m_maxBytes;
    Sink m_sink;
    QByteArray m_body;
    qint64 m_received = 0;
    QString m_failure;
    bool m_canceled = false;
    QPointer<QNetworkReply> m_reply;
};

} // namespace nolv::update
