#pragma once

#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <vector>

namespace nolv::test {

// A loopback TCP relay in front of a service. While closed it drops every connection at
// once, as a network fault would; opened, it pipes bytes both ways. It can also close itself
// once a given number of bytes has gone upstream, to cut a transfer in its middle, or swallow
// what the service sends, so that requests arrive and their answers are lost. Lives on the
// test thread.
class TcpGate : public QObject
{
public:
    TcpGate(quint16 upstreamPort) : m_upstreamPort(upstreamPort)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection())
                accept(client);
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    bool isOpen() const { return m_open; }
    // Bytes piped from clients to the service so far.
    qint64 bytesUpstream() const { return m_bytesUpstream; }

    // Closes the gate as soon as more than `bytes` further bytes have gone upstream.
    void closeAfterUpstreamBytes(qint64 bytes) { m_closeAt = m_bytesUpstream + bytes; }

    // While set, whatever the service sends is dropped: the connections stay up, silent.
    void setAnswersDropped(bool dropped) { m_dropAnswers = dropped; }

    void setOpen(bool open)
    {
        m_open = open;
        if (!open) {
            for (const QPointer<QTcpSocket> &socket : m_sockets) {
                if (socket)
                    socket->abort();
            }
            m_sockets.clear();
            m_closeAt = -1;
        }
    }

private:
    void accept(QTcpSocket *client)
    {
        client->setParent(this);
        if (!m_open) {
            client->abort();
            client->deleteLater();
            return;
        }
        auto *upstream = new QTcpSocket(this);
        m_sockets.emplace_back(client);
        m_sockets.emplace_back(upstream);
        const auto pipe = [this](QTcpSocket *from, QTcpSocket *to, bool up) {
            connect(from, &QTcpSocket::readyRead, to, [this, from, to, up] {
                if (to->state() == QAbstractSocket::ConnectedState)
                    forward(from->readAll(), to, up);
            });
            connect(from, &QTcpSocket::disconnected, to, [to] { to->disconnectFromHost(); });
        };
        connect(upstream, &QTcpSocket::connected, client, [this, client, upstream] { forward(client->readAll(), upstream, true); });
        pipe(client, upstream, true);
        pipe(upstream, client, false);
        upstream->connectToHost(QHostAddress::LocalHost, m_upstreamPort);
    }

    void forward(const QByteArray &bytes, QTcpSocket *to, bool up)
    {
        if (!up) {
            if (!m_dropAnswers)
                to->write(bytes);
            return;
        }
        m_bytesUpstream += bytes.size();
        if (m_closeAt >= 0 && m_bytesUpstream > m_closeAt) {
            setOpen(false);
            return;
        }
        to->write(bytes);
    }

    QTcpServer m_server;
    quint16 m_upstreamPort;
    bool m_open = true;
    bool m_dropAnswers = false;
    qint64 m_bytesUpstream = 0;
    qint64 m_closeAt = -1;
    std::vector<QPointer<QTcpSocket>> m_sockets;
};

} // namespace nolv::test
