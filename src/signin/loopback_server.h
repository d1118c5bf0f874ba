#pragma once

#include <QByteArray>
#include <QObject>
#include <QUrl>

#include <functional>

class QTcpServer;
class QTcpSocket;

namespace nolv::signin {

// A tiny HTTP/1.1 listener on 127.0.0.1 and an ephemeral port: the end of the sign-in that
// the web browser talks to (the OAuth redirect, and in local mode the account page). It only
// serves GET requests; each request gets one answer and the connection is closed.
class LoopbackServer : public QObject
{
    Q_OBJECT

public:
    struct Response
    {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "text/html; charset=utf-8";
    };
    // Gets the request target as a URL (path and query, no host) and returns the answer.
    using Handler = std::function<Response(const QUrl &target)>;

    explicit LoopbackServer(Handler handler, QObject *parent = nullptr);
    ~LoopbackServer() override;

    // Starts listening; false when no port could be bound.
    bool listen();
    quint16 port() const;
    QString errorString() const;
    // "http://127.0.0.1:<port>"
    QUrl baseUrl() const;

    // Stops accepting connections; answers already being written still go out.
    void stopListening();

private:
    void accept();
    void read(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const Response &response);

    Handler m_handler;
    QTcpServer *m_server;
};

} // namespace nolv::signin
