/*
 * Serves a scripted realtime transcription session on loopback. A QTcpServer takes the raw
 * connections and either refuses them with an HTTP 401 or hands them to a QWebSocketServer. Only
 * one client is kept at a time: a new connection replaces the old one and resets the
 * per-connection state. The client's text frames are recorded, and with autoTranscribe the
 * appended audio is buffered and turned into committed, item and delta events at each commit.
 * Completions are queued and let out according to completionLag. Static builders make the JSON
 * events that tests also send by hand.
 */
#include "fake_realtime_service.h"

#include <QHostAddress>

#include <algorithm>

namespace nolv::test {

FakeRealtimeService::FakeRealtimeService(QObject *parent)
    : QObject(parent)
    , m_server(QStringLiteral("fake-realtime"), QWebSocketServer::NonSecureMode)
{
    // Plain TCP in front, so that replies leave at once (no Nagle delay) like a real service's,
    // and so that an upgrade can be refused with a real HTTP status.
    m_tcp.listen(QHostAddress::LocalHost, 0);
    // Port 0 lets the system pick a port; it is remembered so that comeBack() can listen on the
    // same one.
    m_port = m_tcp.serverPort();
    connect(&m_tcp, &QTcpServer::newConnection, this, [this] {
        // One signal can stand for several pending sockets, so all of them are drained.
        while (QTcpSocket *socket = m_tcp.nextPendingConnection()) {
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            if (greeting == Greeting::RejectKey)
                refuseUpgrade(socket);
            else
                m_server.handleConnection(socket);
        }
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
    return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_port));
}

// A refused attempt still counts in connectionCount. The reply goes out only once the whole header
// block ("\r\n\r\n") has arrived. peek does not consume the data, so a request split across reads
// simply waits for more.
void FakeRealtimeService::refuseUpgrade(QTcpSocket *socket)
{
    ++m_connections;
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, socket, [socket] {
        if (!socket->peek(64 * 1024).contains("\r\n\r\n"))
            return;
        socket->readAll();
        const QByteArray body = R"({"error":{"type":"invalid_request_error","code":"invalid_api_key","message":"Incorrect API key provided."}})";
        socket->write("HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: "
                      + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
    });
}

void FakeRealtimeService::onNewConnection()
{
    QWebSocket *socket = m_server.nextPendingConnection();
    if (!socket)
        return;
    ++m_connections;
    // The old client is deleted on a later event-loop turn. The buffer, last item and held
    // completions are reset, but m_items and m_commits are not, so item ids keep counting across
    // connections.
    if (m_client)
        m_client->deleteLater();
    m_client = socket;
    m_request = socket->request();
    m_buffer.clear();
    m_lastItem.reset();
    m_heldCompletions.clear();
    connect(socket, &QWebSocket::textMessageReceived, this, &FakeRealtimeService::onText);
    connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    if (greeting == Greeting::Created)
        send(Json{{"type", "session.created"}, {"event_id", "evt_0"}, {"session", {{"type", "transcription"}}}});
}

void FakeRealtimeService::commitBuffer()
{
    // The id and the transcript use m_items before it is incremented, so the transcript callback
    // gets the new item's index. The delta is the text's first three characters: "words 0" gives
    // "wor".
    const QString id = QStringLiteral("item_%1").arg(m_items);
    send(committed(id, m_lastItem));
    send(itemAdded(id, itemEvent));
    m_lastItem = id;
    const QString text = transcript ? transcript(m_buffer, m_items) : QStringLiteral("words %1").arg(m_items);
    // With no completes callback, every item completes; an item that does not complete gets a
    // committed event and an item event but no delta.
    const bool willComplete = !completes || completes(m_items);
    ++m_items;
    m_buffer.clear();
    if (willComplete) {
        send(delta(id, text.left(3)));
        m_heldCompletions.push_back(completed(id, text));
    }
    releaseCompletions(false);
}

void FakeRealtimeService::releaseCompletions(bool all)
{
    if (m_inAppend && !all)
        return;
    // With completionLag 1: after item 0 the queue holds 1, which is not more than 1, so nothing
    // goes out; after item 1 it holds 2, and item 0's completion is sent.
    while (!m_heldCompletions.empty() && (all || qsizetype(m_heldCompletions.size()) > completionLag)) {
        send(m_heldCompletions.front());
        m_heldCompletions.pop_front();
    }
}

void FakeRealtimeService::onText(const QString &text)
{
    if (keepFrames)
        m_frames << text;
    const Json message = Json::parse(text.toStdString(), nullptr, false);
    const std::string type = message.is_object() ? message.value("type", "") : "";

    if (type == "session.update" && (greeting == Greeting::Created || greeting == Greeting::Updated))
        send(Json{{"type", "session.updated"}, {"session", message.value("session", Json::object())}});

    if (type == "input_audio_buffer.append" && autoTranscribe) {
        const QByteArray audio = QByteArray::fromBase64(QByteArray::fromStdString(message.value("audio", "")));
        // The callback's answer is clamped to the append's size. For example, 5000 for a 3200-byte
        // append commits all 3200 bytes, so the client's next commit finds an empty buffer and
        // gets the error.
        const qsizetype own = serviceCommitsBytes ? std::clamp<qsizetype>(serviceCommitsBytes(m_commits, audio.size()), 0, audio.size()) : 0;
        m_buffer += audio.left(own);
        if (own > 0) {
            // Transcribing takes longer than reading the next frame: the completion of the
            // service's own commit comes after its answer to the client's commit.
            m_inAppend = true;
            // The flag keeps this commit's completion queued even when the lag is already met, so
            // it leaves only at a later release.
            commitBuffer();
            m_inAppend = false;
        }
        // The part the service did not commit stays buffered for the client's commit.
        m_buffer += audio.mid(own);
    }
    if (type == "input_audio_buffer.commit") {
        if (autoTranscribe) {
            if (m_buffer.isEmpty()) {
                // Held completions are still released on an empty commit, and the commit is
                // counted either way.
                send(commitEmptyError());
                releaseCompletions(false);
            } else {
                commitBuffer();
            }
        }
        // Client commits are counted even without autoTranscribe, and m_commits is passed to
        // serviceCommitsBytes as the commit index.
        ++m_commits;
    }

    if (onClientMessage)
        onClientMessage(message);
}

QList<Json> FakeRealtimeService::messagesOfType(const QString &type) const
{
    QList<Json> found;
    for (const QString &frame : m_frames) {
        // Parsing without exceptions makes a malformed frame a non-object, so it is skipped.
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
    // With no client, anything sent is dropped without notice.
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
    // Held completions are discarded before closing, so they never reach the client.
    m_heldCompletions.clear();
    if (m_client)
        m_client->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("bye"));
}

void FakeRealtimeService::dropClient()
{
    m_heldCompletions.clear();
    if (!m_client)
        return;
    m_client->flush(); // what was sent before the drop still arrives
    m_client->abort();
}

void FakeRealtimeService::goAway()
{
    // Listening stops first, so a reconnect attempt is refused rather than accepted.
    m_tcp.close();
    dropClient();
}

bool FakeRealtimeService::comeBack()
{
    // Returns true if the server is still listening; otherwise it returns whether it could listen
    // again on the remembered port.
    return m_tcp.isListening() || m_tcp.listen(QHostAddress::LocalHost, m_port);
}

Json FakeRealtimeService::itemAdded(const QString &itemId, const QString &type)
{
    return Json{{"type", type.toStdString()},
                {"previous_item_id", nullptr},
                {"item", {{"id", itemId.toStdString()}, {"type", "message"}, {"role", "user"}}}};
}

Json FakeRealtimeService::committed(const QString &itemId, const std::optional<QString> &previousItemId)
{
    Json event{{"type", "input_audio_buffer.committed"}};
    // The first item of a connection has a JSON null here.
    event["previous_item_id"] = previousItemId ? Json(previousItemId->toStdString()) : Json(nullptr);
    event["item_id"] = itemId.toStdString();
    return event;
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
    // With no id, the key is left out of the event entirely.
    if (itemId)
        event["item_id"] = itemId->toStdString();
    event["content_index"] = 0;
    event["transcript"] = transcript.toStdString();
    return event;
}

Json FakeRealtimeService::commitEmptyError()
{
    return Json{{"type", "error"},
                {"event_id", "evt_err"},
                {"error",
                 {{"type", "invalid_request_error"},
                  {"code", "input_audio_buffer_commit_empty"},
                  {"message", "Error committing input audio buffer: buffer too small. Expected at least 100ms of audio, but buffer only has 0.00ms of audio."},
                  {"param", nullptr},
                  {"event_id", nullptr}}}};
}

} // namespace nolv::test
