#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <deque>
#include <optional>

class QNetworkRequest;
class QWebSocket;

namespace nolv::realtime {

// How a session ended without the client closing it.
struct SessionEnd
{
    // In plain words, e.g. "the service closed the session (code 1001: going away)".
    QString reason;
    // The service turned the key away at the upgrade (HTTP 401 or 403): trying again with the
    // same key is pointless.
    bool refused = false;
};

// One WebSocket session with the realtime service. Frames sent while the socket is still
// opening wait and go out in order once it is open; frames sent after it ended are dropped.
// Tells once, through ended(), when the session ends by itself (a close frame from the
// service, a dropped connection, a refused or failed opening); after close() or abort() it
// says nothing more.
class SessionSocket : public QObject
{
    Q_OBJECT
public:
    explicit SessionSocket(QObject *parent = nullptr);
    ~SessionSocket() override;

    void open(const QNetworkRequest &request);
    // One text frame of UTF-8 `json`.
    void send(const QByteArray &json);
    bool isOpen() const;
    // Closes with the close handshake, waiting at most `wait` for the service's answer.
    QCoro::Task<> close(std::chrono::milliseconds wait);
    // Sends the close frame and does not wait for the answer.
    void closeNow();
    // Drops the connection at once.
    void abort();

    // The HTTP status in a failed upgrade's error text (Qt reports it only as text, e.g.
    // "Unhandled http status code: 401 (Unauthorized)."), or nothing.
    static std::optional<int> upgradeStatus(const QString &errorText);
    // The error text for a reader: a failed upgrade reads "HTTP 401 Unauthorized".
    static QString plainError(const QString &errorText);

Q_SIGNALS:
    void textFrame(const QString &text);
    void binaryFrame(const QByteArray &bytes);
    // A socket error that left the connection open.
    void errorOccurred(const QString &text);
    void ended(const nolv::realtime::SessionEnd &end);

private:
    void onConnected();
    void onError();
    void onDisconnected();
    void end();
    void detach();

    QPointer<QWebSocket> m_socket;
    std::deque<QByteArray> m_outbox;
    std::optional<QString> m_error;
    bool m_done = false;
};

} // namespace nolv::realtime
