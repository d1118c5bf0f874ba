/*
 * Serves one HTTP answer per connection on the loopback interface. accept takes every pending
 * socket, detaches it from the server and arms an idle timer. read gathers bytes until the blank
 * line that ends the headers, then checks the request line, method and target. Malformed,
 * oversized and non-GET requests are answered here; only a GET with a relative target starting
 * with "/" reaches the handler. The per-socket state lives in two dynamic properties, "nolvBuffer"
 * (the partial request) and "nolvAnswered" (set by answer), so no table of connections is kept.
 */
#include "signin/loopback_server.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace nolv::signin {
namespace {

// A browser's GET with its headers fits easily; anything larger is not ours.
constexpr qsizetype kMaxRequestBytes = 32 * 1024;
// A connection that never completes its request is dropped after this long.
constexpr int kIdleTimeoutMs = 30 * 1000;

// Names the statuses this file sends itself (400, 405, 413) plus 200 and 404. Any other code still
// yields a well-formed status line, with the word "Status" as its phrase.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    default: return "Status";
    }
}

// Replaces Response's HTML default content type, so error answers are plain text.
LoopbackServer::Response plain(int status, const QByteArray &text)
{
    return {status, text, "text/plain; charset=utf-8"};
}

} // namespace

LoopbackServer::LoopbackServer(Handler handler, QObject *parent)
    : QObject(parent)
    , m_handler(std::move(handler))
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &LoopbackServer::accept);
}

LoopbackServer::~LoopbackServer() = default;

bool LoopbackServer::listen()
{
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 LoopbackServer::port() const
{
    // QTcpServer reports 0 here until listen has succeeded.
    return m_server->serverPort();
}

QString LoopbackServer::errorString() const
{
    return m_server->errorString();
}

QUrl LoopbackServer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port()));
}

void LoopbackServer::stopListening()
{
    // Accepted sockets were given no parent in accept, so closing the server leaves them and their
    // pending writes untouched.
    m_server->close();
}

void LoopbackServer::accept()
{
    // One newConnection signal can stand for several connections, so the loop drains all of them.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        // The socket outlives a listener that stops right after answering, so that the answer
        // still reaches the browser; it goes away with its connection.
        socket->setParent(nullptr);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        // The timer's context is the socket, so the lambda is dropped if the socket is deleted
        // first. Otherwise the connection is aborted after 30 s, answered or not.
        QTimer::singleShot(kIdleTimeoutMs, socket, [socket] { socket->abort(); socket->deleteLater(); });
    }
}

void LoopbackServer::read(QTcpSocket *socket)
{
    // Once a connection is answered, any later bytes (a request body, a second request) are
    // ignored until it closes.
    if (socket->property("nolvAnswered").toBool())
        return;
    // Each readyRead delivers only a chunk, so earlier chunks are carried in the socket's
    // property.
    QByteArray buffer = socket->property("nolvBuffer").toByteArray() + socket->readAll();
    // The size is checked before searching for the header end, so a stream that never sends
    // "\r\n\r\n" is cut off: 40000 bytes without the terminator get 413.
    if (buffer.size() > kMaxRequestBytes) {
        answer(socket, plain(413, "Request too large\n"));
        return;
    }
    if (!buffer.contains("\r\n\r\n")) {
        socket->setProperty("nolvBuffer", buffer);
        return;
    }
    // "GET /callback?code=x HTTP/1.1" splits into three parts. A doubled space gives an empty
    // extra part, so that request gets 400.
    const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
        answer(socket, plain(400, "Bad request\n"));
        return;
    }
    if (requestLine[0] != "GET") {
        answer(socket, plain(405, "Only GET is served here\n"));
        return;
    }
    const QUrl target = QUrl::fromEncoded(requestLine[1], QUrl::StrictMode);
    if (!target.isValid() || !target.isRelative() || !target.path().startsWith(u'/')) {
        answer(socket, plain(400, "Bad request\n"));
        return;
    }
    // The handler runs synchronously, inside this readyRead, and its Response is sent unchanged.
    answer(socket, m_handler(target));
}

void LoopbackServer::answer(QTcpSocket *socket, const Response &response)
{
    // The flag is set before writing, so data that arrives before the close cannot cause a second
    // answer.
    socket->setProperty("nolvAnswered", true);
    socket->setProperty("nolvBuffer", QVariant());
    // For example "HTTP/1.1 404 Not Found\r\n".
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    head += "Content-Type: " + response.contentType + "\r\n";
    // The length is counted in body bytes, so the browser knows where the answer ends even though
    // the connection then closes.
    head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    head += "Cache-Control: no-store\r\n";
    head += "Referrer-Policy: no-referrer\r\n";
    head += "X-Content-Type-Options: nosniff\r\n";
    head += "X-Frame-Options: DENY\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head + response.body);
    socket->disconnectFromHost(); // closes once everything is written
}

} // namespace nolv::signin
