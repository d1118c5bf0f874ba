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

#include <deque>
#include <functional>
#include <optional>

namespace nolv::test {

using Json = nlohmann::ordered_json;

// A stand-in for the realtime speech-to-text service on loopback. It speaks only the events the
// client relies on and can be scripted: how it greets, whether it transcribes each commit on
// its own (and how it groups the audio into items), how it goes away, and any frame a test
// wants to send by hand.
class FakeRealtimeService : public QObject
{
    Q_OBJECT
public:
    enum class Greeting {
        Created,   // "session.created" on connect, "session.updated" after the update
        Updated,   // only "session.updated" after the update
        Silent,    // never a session event
        RejectKey, // refuses the upgrade with HTTP 401, as the service does for a bad key
    };

    explicit FakeRealtimeService(QObject *parent = nullptr);
    ~FakeRealtimeService() override;

    QUrl baseUrl() const;

    Greeting greeting = Greeting::Created;
    // Answer every commit as the service does: the audio appended since the last commit
    // becomes an item ("input_audio_buffer.committed", "conversation.item.added", one delta
    // and a completion), or an "input_audio_buffer_commit_empty" error when there is none.
    bool autoTranscribe = false;
    // The item event autoTranscribe uses.
    QString itemEvent = QStringLiteral("conversation.item.added");
    // The transcript autoTranscribe gives an item's audio; by default "words <n>", n counting
    // items from 0.
    std::function<QString(const QByteArray &audio, int item)> transcript;
    // How many bytes of an append the service's own speech detection commits at once, before
    // the client's commit comes (0: none; all of them: the client's commit then finds the
    // buffer empty). `commit` counts the client's commits from 0.
    std::function<qsizetype(int commit, qsizetype appendedBytes)> serviceCommitsBytes;
    // Whether item n gets its completion at all.
    std::function<bool(int item)> completes;
    // Each completion waits until this many later items have been committed (out of step with
    // the commits, as a busy service is); completions still waiting when a connection ends
    // are never sent.
    int completionLag = 0;
    // Whether frames() keeps what the client sent (a long session would hold all its audio).
    bool keepFrames = true;
    // Called for each text frame from the client, after it is recorded and answered.
    std::function<void(const Json &)> onClientMessage;

    // Everything the client sent, in order, as text frames.
    const QStringList &frames() const { return m_frames; }
    QList<Json> messagesOfType(const QString &type) const;
    // Decoded PCM of each append, in order.
    QList<QByteArray> appendedAudio() const;
    // The upgrade request of the last connection.
    const QNetworkRequest &lastRequest() const { return m_request; }
    int connectionCount() const { return m_connections; }
    int commitCount() const { return m_commits; }
    bool clientConnected() const { return m_client && m_client->state() == QAbstractSocket::ConnectedState; }

    void send(const Json &event);
    void sendText(const QString &text);
    void sendBinary(const QByteArray &bytes);
    // Closes the session from the service's side with a close frame.
    void closeClient();
    // Drops the connection without a close frame, as a failing network does.
    void dropClient();
    // Stops listening (connections are refused) and drops the current one; comeBack() listens
    // again on the same port.
    void goAway();
    bool comeBack();

    static Json itemAdded(const QString &itemId, const QString &type = QStringLiteral("conversation.item.added"));
    static Json committed(const QString &itemId, const std::optional<QString> &previousItemId);
    static Json delta(const QString &itemId, const QString &text);
    static Json completed(const std::optional<QString> &itemId, const QString &transcript);
    static Json commitEmptyError();

private:
    void onNewConnection();
    void refuseUpgrade(QTcpSocket *socket);
    void onText(const QString &text);
    void commitBuffer();
    void releaseCompletions(bool all);

    QTcpServer m_tcp;
    quint16 m_port = 0;
    QWebSocketServer m_server;
    QPointer<QWebSocket> m_client;
    QNetworkRequest m_request;
    QStringList m_frames;
    int m_connections = 0;
    int m_commits = 0;
    int m_items = 0;
    // Per connection: the audio appended and not yet committed, the last item, and
    // completions waiting for their turn.
    QByteArray m_buffer;
    std::optional<QString> m_lastItem;
    std::deque<Json> m_heldCompletions;
    bool m_inAppend = false;
};

} // namespace nolv::test
