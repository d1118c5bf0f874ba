#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>

#include <optional>

namespace nolv::test {

// One file over HTTP on 127.0.0.1, answered from a thread of its own (whatever the test's own
// thread is doing): GET, with or without "Range: bytes=N-", as a server with range requests
// does. The next request for a range that does not start at byte 0 can be held unanswered until
// release(). events() lists, in the order they happened, "range N" for each request (N its
// first byte, 0 without a Range) and "release".
class HeldHttpServer
{
public:
    explicit HeldHttpServer(QByteArray body, QByteArray contentType)
        : m_body(std::move(body))
        , m_contentType(std::move(contentType))
    {
        m_thread.start();
        m_server.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_server,
            [this] {
                QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
                    while (QTcpSocket *socket = m_server.nextPendingConnection())
                        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { onReadable(socket); });
                });
                m_server.listen(QHostAddress::LocalHost);
                m_port = m_server.serverPort();
            },
            Qt::BlockingQueuedConnection);
    }

    ~HeldHttpServer()
    {
        QMetaObject::invokeMethod(&m_server, [this] { m_server.close(); qDeleteAll(m_server.findChildren<QTcpSocket *>()); },
                                  Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/recording.wav").arg(m_port)); }

    void holdNextRange()
    {
        QMutexLocker lock(&m_mutex);
        m_holdNext = true;
    }

    // Whether a request is being held now.
    bool holding() const
    {
        QMutexLocker lock(&m_mutex);
        return m_held.has_value();
    }

    void release()
    {
        QMutexLocker lock(&m_mutex);
        m_events << QStringLiteral("release");
        m_holdNext = false;
        QMetaObject::invokeMethod(&m_server, [this] {
            QMutexLocker inner(&m_mutex);
            if (auto held = std::exchange(m_held, std::nullopt); held && held->socket)
                answer(held->socket, held->from);
        });
    }

    QStringList events() const
    {
        QMutexLocker lock(&m_mutex);
        return m_events;
    }

private:
    struct Held
    {
        QPointer<QTcpSocket> socket;
        qint64 from = 0;
    };

    void onReadable(QTcpSocket *socket)
    {
        QByteArray &request = m_requests[socket];
        request += socket->readAll();
        const qsizetype end = request.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        qint64 from = 0;
        for (const QByteArray &line : request.left(end).split('\n')) {
            const QByteArray header = line.trimmed();
            if (header.toLower().startsWith("range: bytes="))
                from = header.mid(13).split('-').value(0).toLongLong();
        }
        m_requests.remove(socket);
        QMutexLocker lock(&m_mutex);
        m_events << QStringLiteral("range %1").arg(from);
        if (from > 0 && m_holdNext && !m_held) {
            m_held = Held{socket, from};
            return;
        }
        answer(socket, from);
    }

    void answer(QTcpSocket *socket, qint64 from)
    {
        const qint64 size = m_body.size();
        from = std::clamp<qint64>(from, 0, size);
        QByteArray head = from > 0 ? QByteArray("HTTP/1.1 206 Partial Content\r\n") : QByteArray("HTTP/1.1 200 OK\r\n");
        head += "Content-Type: " + m_contentType + "\r\nAccept-Ranges: bytes\r\nContent-Length: " + QByteArray::number(size - from) + "\r\n";
        if (from > 0)
            head += "Content-Range: bytes " + QByteArray::number(from) + '-' + QByteArray::number(size - 1) + '/' + QByteArray::number(size) + "\r\n";
        head += "Connection: close\r\n\r\n";
        socket->write(head);
        socket->write(m_body.mid(from));
        socket->disconnectFromHost();
    }

    const QByteArray m_body;
    const QByteArray m_contentType;
    QThread m_thread;
    QTcpServer m_server;
    quint16 m_port = 0;
    QHash<QTcpSocket *, QByteArray> m_requests; // server thread only

    mutable QMutex m_mutex;
    QStringList m_events;
    bool m_holdNext = false;
    std::optional<Held> m_held;
};

} // namespace nolv::test
