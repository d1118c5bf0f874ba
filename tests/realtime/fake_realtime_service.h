#pragma once

#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

#include <nlohmann/json.hpp>

#include <functional>

namespace nolv::test {

using Json = nlohmann::ordered_json;

// A stand-in for the realtime speech-to-text service on loopback. It speaks only the events the
// client relies on and can be scripted: how it greets, whether it transcribes each commit on
// its own, and any frame a test wants to send by hand.
class FakeRealtimeService : public QObject
{
    Q_OBJECT
public:
    enum class Greeting {
        Created,   // "session.created" on connect, "session.updated" after the update
        Updated,   // only "session.updated" after the update
        Silent,    // never a session event
        RejectKey, // refuses the upgrade
    };

    explicit FakeRealtimeService(QObject *parent = nullptr);
    ~FakeRealtimeService() override;

    QUrl baseUrl() const;

    Greeting greeting = Greeting::Created;
    // Answer every commit with "committed", "conversation.item.added", one delta and a
    // completion "words <n>" (n counts commits from 0).
    bool autoTranscribe = false;
    // The item event autoTranscribe uses.
    QString itemEvent = QStringLiteral("conversation.item.added");
    // Called for each text frame from the client, after it is recorded.
    std::function<void(const Json &)> onClientMessage;

    // Everything the client sent, in order, as text frames.
    const QStringList &frames() const { return m_frames; }
    QList<Json> messagesOfType(const QString &type) const;
    // Decoded PCM of each append, in order.
    QList<QByteArray> appendedAudio() const;
    // The upgrade request of the last connection.
    const QNetworkRequest &lastRequest() const { return m_request; }
    int connectionCount() const { return m_connections; }
    bool clientConnected() const { return m_client && m_client->state() == QAbstractSocket::ConnectedState; }

    void send(const Json &event);
    void sendText(const QString &text);
    void sendBinary(const QByteArray &bytes);
    // Closes the session from the service's side.
    void closeClient();

    static Json itemAdded(const QString &itemId, const QString &type = QStringLiteral("conversation.item.added"));
    static Json delta(const QString &itemId, const QString &text);
    static Json completed(const std::optional<QString> &itemId, const QString &transcript);

private:
    void onNewConnection();
    void onText(const QString &text);

    QTcpServer m_tcp;
    QWebSocketServer m_server;
    QPointer<QWebSocket> m_client;
    QNetworkRequest m_request;
    QStringList m_frames;
    int m_connections = 0;
    int m_commits = 0;
};

} // namespace nolv::test
