/*
 * Wraps a QWebSocket owned by this object and reduces its signals to one end report. Frames go out
 * directly when connected, wait in m_outbox while connecting, and are dropped once m_done is set.
 * Errors are held in m_error and judged one event-loop turn later. end() builds the SessionEnd and
 * emits ended() once. detach() sets m_done and unhooks the socket, which is how close(),
 * closeNow(), abort() and the destructor silence further reports.
 */
#include "realtime/session_socket.h"

#include "realtime/one_shot.h"

#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>
#include <QWebSocket>

namespace nolv::realtime {

SessionSocket::SessionSocket(QObject *parent)
    : QObject(parent)
{
}

SessionSocket::~SessionSocket()
{
    // abort() detaches first, so destruction never emits ended().
    abort();
}

void SessionSocket::open(const QNetworkRequest &request)
{
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_socket = socket;
    // Wired before open(): events sent right after the handshake must not be missed.
    QObject::connect(socket, &QWebSocket::connected, this, &SessionSocket::onConnected);
    QObject::connect(socket, &QWebSocket::textMessageReceived, this, &SessionSocket::textFrame);
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this, &SessionSocket::binaryFrame);
    QObject::connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, &SessionSocket::onError);
    QObject::connect(socket, &QWebSocket::disconnected, this, &SessionSocket::onDisconnected);
    socket->open(request);
}

bool SessionSocket::isOpen() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void SessionSocket::send(const QByteArray &json)
{
    if (!m_socket || m_done)
        return;
    if (m_socket->state() == QAbstractSocket::ConnectedState) {
        // Queued frames go out before this one, in case the connected signal has not been handled
        // yet; otherwise the order would break.
        onConnected();
        m_socket->sendTextMessage(QString::fromUtf8(json));
    } else if (m_socket->state() != QAbstractSocket::UnconnectedState) {
        m_outbox.push_back(json);
    }
}

void SessionSocket::onConnected()
{
    while (m_socket && !m_outbox.empty()) {
        const QByteArray frame = std::move(m_outbox.front());
        m_outbox.pop_front();
        m_socket->sendTextMessage(QString::fromUtf8(frame));
    }
}

void SessionSocket::onError()
{
    if (!m_socket || m_done)
        return;
    // end() reads this text to tell a refusal, a failed upgrade and a lost connection apart.
    m_error = m_socket->errorString();
    // Whether the error ended the connection shows only once Qt has finished with it: a drop
    // emits the error and then the disconnection.
    QTimer::singleShot(0, this, [this] {
        // If disconnected() was handled first, end() has already reported with this error, and
        // nothing more is done.
        if (m_done || !m_socket)
            return;
        if (m_socket->state() == QAbstractSocket::UnconnectedState) {
            end();
        } else if (m_socket->state() == QAbstractSocket::ConnectedState && m_error) {
            const QString text = *m_error;
            m_error.reset();
            Q_EMIT errorOccurred(text);
        }
    });
}

void SessionSocket::onDisconnected()
{
    if (!m_done)
        end();
}

namespace {

const QRegularExpression &upgradeStatusPattern()
{
    // Built once; captures the three-digit status and any text in parentheses, so "http status
    // code: 502" yields 502 with no text.
    static const QRegularExpression pattern(QStringLiteral("http status code: (\\d{3})(?: \\(([^)]*)\\))?"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

} // namespace

std::optional<int> SessionSocket::upgradeStatus(const QString &errorText)
{
    const QRegularExpressionMatch match = upgradeStatusPattern().match(errorText);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toInt();
}

QString SessionSocket::plainError(const QString &errorText)
{
    const QRegularExpressionMatch match = upgradeStatusPattern().match(errorText);
    if (match.hasMatch()) {
        // "http status code: 403 (Forbidden)" gives "HTTP 403 Forbidden"; without parentheses only
        // "HTTP 403".
        QString status = QStringLiteral("HTTP ") + match.captured(1);
        if (!match.captured(2).isEmpty())
            status += QLatin1Char(' ') + match.captured(2);
        return status;
    }
    return errorText;
}

void SessionSocket::end()
{
    if (m_done || !m_socket)
        return;
    // Set first so the report goes out once, whichever of onDisconnected() or the deferred error
    // check arrives here.
    m_done = true;
    SessionEnd result;
    if (m_error) {
        const std::optional<int> status = upgradeStatus(*m_error);
        // The comparison is false when no status was found, so only an upgrade answered with 401
        // or 403 counts as refused.
        result.refused = status == 401 || status == 403;
        const QString what = plainError(*m_error);
        if (result.refused)
            result.reason = QStringLiteral("the service refused the key (") + what + QLatin1Char(')');
        else if (status)
            result.reason = QStringLiteral("the service turned the connection down (") + what + QLatin1Char(')');
        else
            result.reason = QStringLiteral("the connection was lost (") + what + QLatin1Char(')');
    } else {
        result.reason = QStringLiteral("the service closed the session (code %1").arg(int(m_socket->closeCode()));
        if (!m_socket->closeReason().isEmpty())
            result.reason += QStringLiteral(": ") + m_socket->closeReason();
        result.reason += QLatin1Char(')');
    }
    m_outbox.clear();
    Q_EMIT ended(result);
}

void SessionSocket::detach()
{
    // Cuts every connection from the socket to this object, so no frame, error or end signal
    // arrives afterwards.
    m_done = true;
    m_outbox.clear();
    if (m_socket)
        m_socket->disconnect(this);
}

QCoro::Task<> SessionSocket::close(std::chrono::milliseconds wait)
{
    detach();
    // Held as a guarded pointer across the suspension: the socket may be destroyed while waiting,
    // and each later step checks it first.
    QPointer<QWebSocket> socket = m_socket;
    if (!socket || socket->state() == QAbstractSocket::UnconnectedState)
        co_return;
    socket->close();
    // The wait happens only while the handshake is still pending; with no answer within `wait`,
    // the connection is dropped.
    if (socket && socket->state() != QAbstractSocket::UnconnectedState)
        co_await waitForSignal(socket.data(), &QWebSocket::disconnected, wait);
    if (socket && socket->state() != QAbstractSocket::UnconnectedState)
        socket->abort();
}

void SessionSocket::closeNow()
{
    detach();
    if (m_socket && m_socket->state() != QAbstractSocket::UnconnectedState) {
        m_socket->close();
        m_socket->flush(); // the socket may be gone before the event loop writes it
    }
}

void SessionSocket::abort()
{
    detach();
    if (m_socket && m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
}

} // namespace nolv::realtime
