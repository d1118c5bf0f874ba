#include "fake_realtime_service.h"

#include <QHostAddress>
#include <QWebSocketCorsAuthenticator>

namespace nolv::test {

FakeRealtimeService::FakeRealtimeService(QObject *parent)
    : QObject(parent)
    , m_server(QStringLiteral("fake-realtime"), QWebSocketServer::NonSecureMode)
{
    // Plain TCP in front, so that replies leave at once (no Nagle delay) like a real service's.
    m_tcp.listen(QHostAddress::LocalHost, 0);
    connect(&m_tcp, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_tcp.nextPendingConnection()) {
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            m_server.handleConnection(socket);
        }
    });
    connect(&m_server, &QWebSocketServer::originAuthenticationRequired, this, [this](QWebSocketCorsAuthenticator *authenticator) {
        if (greeting == Greeting::RejectKey)
            authenticator->setAllowed(false);
    });
    connect(&m_server, &QWebSocketServer::newConnection, this, &FakeRealtimeService::onNewConnection);
}

FakeRealtimeService::~FakeRealtimeService()
{
    if (m_client)
        m_client->abort();
    m_tcp.close();
}

QUrl FakeRealtimeService::baseUrl() const
{
    return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_tcp.serverPort()));
}

void FakeRealtimeService::onNewConnection()
{
    QWebSocket *socket = m_server.nextPendingConnection();
    if (!socket)
        return;
    ++m_connections;
    if (m_client)
        m_client->deleteLater();
    m_client = socket;
    m_request = socket->request();
    connect(socket, &QWebSocket::textMessageReceived, this, &FakeRealtimeService::onText);
    connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    if (greeting == Greeting::Created)
        send(Json{{"type", "session.created"}, {"event_id", "evt_0"}, {"session", {{"type", "transcription"}}}});
}

void FakeRealtimeService::onText(const QString &text)
{
    m_frames << text;
    const Json message = Json::parse(text.toStdString(), nullptr, false);
    const std::string type = message.is_object() ? message.value("type", "") : "";

    if (type == "session.update" && (greeting == Greeting::Created || greeting == Greeting::Updated))
        send(Json{{"type", "session.updated"}, {"session", message.value("session", Json::object())}});

    if (type == "input_audio_buffer.commit" && autoTranscribe) {
        const QString id = QStringLiteral("item_%1").arg(m_commits);
        send(Json{{"type", "input_audio_buffer.committed"}, {"item_id", id.toStdString()}});
        send(itemAdded(id, itemEvent));
        send(delta(id, QStringLiteral("words")));
        send(completed(id, QStringLiteral("words %1").arg(m_commits)));
    }
    if (type == "input_audio_buffer.commit")
        ++m_commits;

    if (onClientMessage)
        onClientMessage(message);
}

QList<Json> FakeRealtimeService::messagesOfType(const QString &type) const
{
    QList<Json> found;
    for (const QString &frame : m_frames) {
        const Json message = Json::parse(frame.toStdString(), nullptr, false);
        if (message.is_object() && message.value("type", "") == type.toStdString())
            found << message;
    }
    return found;
}

QList<QByteArray> FakeRealtimeService::appendedAudio() const
{
    QList<QByteArray> audio;
    for (const Json &append : messagesOfType(QStringLiteral("input_audio_buffer.append")))
        audio << QByteArray::fromBase64(QByteArray::fromStdString(append.value("audio", "")));
    return audio;
}

void FakeRealtimeService::send(const Json &event)
{
    sendText(QString::fromStdString(event.dump()));
}

void FakeRealtimeService::sendText(const QString &text)
{
    if (m_client)
        m_client->sendTextMessage(text);
}

void FakeRealtimeService::sendBinary(const QByteArray &bytes)
{
    if (m_client)
        m_client->sendBinaryMessage(bytes);
}

void FakeRealtimeService::closeClient()
{
    if (m_client)
        m_client->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("bye"));
}

Json FakeRealtimeService::itemAdded(const QString &itemId, const QString &type)
{
    return Json{{"type", type.toStdString()},
                {"previous_item_id", nullptr},
                {"item", {{"id", itemId.toStdString()}, {"type", "message"}, {"role", "user"}}}};
}

Json FakeRealtimeService::delta(const QString &itemId, const QString &text)
{
    return Json{{"type", "conversation.item.input_audio_transcription.delta"},
                {"item_id", itemId.toStdString()},
                {"content_index", 0},
                {"delta", text.toStdString()}};
}

Json FakeRealtimeService::completed(const std::optional<QString> &itemId, const QString &transcript)
{
    Json event{{"type", "conversation.item.input_audio_transcription.completed"}};
    if (itemId)
        event["item_id"] = itemId->toStdString();
    event["content_index"] = 0;
    event["transcript"] = transcript.toStdString();
    return event;
}

} // namespace nolv::test
