/*
 * A loopback relay that lets a test cut and restore the connection to a local service at will.
 * Each accepted client gets its own upstream socket, and bytes are piped both ways, with a
 * disconnect on either side closing the other. setOpen(false) aborts every tracked socket pair.
 * Reopening affects only connections made later.
 */
#pragma once

#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <vector>

namespace nolv::test {

// A loopback TCP relay in front of a service. While closed it drops every connection at
// once, as a network fault would; opened, it pipes bytes both ways. Lives on the test thread.
class TcpGate : public QObject
{
public:
    TcpGate(quint16 upstreamPort) : m_upstreamPort(upstreamPort)
    {
        // Port 0 lets the system pick a free port, so callers must read port() after construction
        // rather than assume a number.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection())
                accept(client);
        });
    }

    quint16 port() const { return m_server.serverPort(); }

    void setOpen(bool open)
    {
        m_open = open;
        if (!open) {
            for (const QPointer<QTcpSocket> &socket : m_sockets) {
                if (socket)
                    socket->abort();
            }
            // Sockets are only aborted and forgotten here, not deleted; they stay children of the
            // gate.
            m_sockets.clear();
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
        // QPointer entries turn null if a socket is destroyed, which is why setOpen checks each
        // one before aborting it.
        m_sockets.emplace_back(client);
        m_sockets.emplace_back(upstream);
        const auto pipe = [](QTcpSocket *from, QTcpSocket *to) {
            connect(from, &QTcpSocket::readyRead, to, [from, to] {
                if (to->state() == QAbstractSocket::ConnectedState)
                    to->write(from->readAll());
            });
            connect(from, &QTcpSocket::disconnected, to, [to] { to->disconnectFromHost(); });
        };
        // The readyRead relay writes nothing while upstream is still connecting, so early client
        // bytes stay in the client's buffer; they are flushed here once the upstream connection is
        // made.
        connect(upstream, &QTcpSocket::connected, client, [client, upstream] { upstream->write(client->readAll()); });
        pipe(client, upstream);
        pipe(upstream, client);
        upstream->connectToHost(QHostAddress::LocalHost, m_upstreamPort);
    }

    QTcpServer m_server;
    quint16 m_upstreamPort;
    bool m_open = true;
    std::vector<QPointer<QTcpSocket>> m_sockets;
};

} // namespace nolv::test
