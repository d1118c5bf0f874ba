/*
 * Drives the caption overlay window's state from the transcript view and the live session it
 * follows, and keeps the overlay's preferences. Inserted rows, live text, session flags, open(),
 * close() and the hide timer all end in refresh(). refresh() derives shown, status and hint and
 * emits only what changed. Font size, opacity and geometry are read from and written to the
 * optional QSettings, clamped to their ranges. Whether the window can stay above others is asked
 * once, on the first open().
 */
#include "captions/caption_overlay.h"

#include "captions/captions_log.h"
#include "captions/overlay_geometry.h"
#include "session/live_session.h"
#include "transcript/transcript_view.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>

#include <algorithm>
#include <cmath>

namespace nolv::captions {

namespace {

// Preference keys. The part before the slash groups the overlay's values in the settings.
const QString kGeometryKey = QStringLiteral("captionOverlay/geometry");
const QString kFontSizeKey = QStringLiteral("captionOverlay/fontSize");
const QString kOpacityKey = QStringLiteral("captionOverlay/backgroundOpacity");

// Grip of the window's edges for resizing, in pixels.
constexpr qreal kResizeGrip = 10;

// The primary screen's available area comes first, as the screens option expects, then every other
// screen's. Without a primary screen the list holds only the others, or nothing.
QList<QRect> realScreens()
{
    QList<QRect> areas;
    if (QScreen *primary = QGuiApplication::primaryScreen())
        areas << primary->availableGeometry();
    for (QScreen *screen : QGuiApplication::screens())
        if (screen != QGuiApplication::primaryScreen())
            areas << screen->availableGeometry();
    return areas;
}

// Disconnects every stored connection and empties the list, so following a new object never leaves
// the old object's signals connected.
void disconnectAll(QList<QMetaObject::Connection> &connections)
{
    for (const QMetaObject::Connection &connection : std::as_const(connections))
        QObject::disconnect(connection);
    connections.clear();
}

// For example, 0.35 - 0.1 gives 0.24999999999999997, which rounds to 0.25. A value of 1.05 clamps
// to 1.0 and 0.15 clamps to 0.2.
double clampOpacity(double opacity)
{
    // Whole percents: steps of a tenth add up without drifting off the bounds.
    return std::clamp(std::round(opacity * 100.0) / 100.0, CaptionOverlay::kMinOpacity, CaptionOverlay::kMaxOpacity);
}

} // namespace

CaptionOverlay::CaptionOverlay(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    // Without a screens function the real screens are used, so openingGeometry() can always call
    // it.
    if (!m_options.screens)
        m_options.screens = realScreens;
    // Reads the stored font size and opacity, emitting a change only where they differ from the
    // defaults.
    useSettings(m_options.settings);
    m_hideTimer.setSingleShot(true);
    m_hideTimer.setInterval(m_options.hideDelay);
    connect(&m_hideTimer, &QTimer::timeout, this, &CaptionOverlay::hideAfterStop);
    m_noticeTimer.setSingleShot(true);
    m_noticeTimer.setInterval(m_options.noticeDuration);
    connect(&m_noticeTimer, &QTimer::timeout, this, [this] { setNotice(QString()); });
    // Sets the first shown, status and hint values. Closed with no session, nothing is shown and
    // the hint becomes the idle text.
    refresh();
}

CaptionOverlay::~CaptionOverlay() = default;

void CaptionOverlay::useSettings(QSettings *settings)
{
    m_options.settings = settings;
    if (!settings)
        return;
    // Values edited by hand may be anything: out of range is clamped, unreadable is the default.
    bool ok = false;
    // A stored 100 becomes 72, and a stored value that toInt() cannot read gives 28.
    const int points = settings->value(kFontSizeKey, kDefaultFontSize).toInt(&ok);
    const int fontSize = ok ? std::clamp(points, kMinFontSize, kMaxFontSize) : kDefaultFontSize;
    const double read = settings->value(kOpacityKey, kDefaultOpacity).toDouble(&ok);
    // NaN or infinity also falls back to the default.
    const double opacity = ok && std::isfinite(read) ? clampOpacity(read) : kDefaultOpacity;
    if (fontSize != m_fontSize) {
        m_fontSize = fontSize;
        Q_EMIT fontSizeChanged();
    }
    if (opacity != m_opacity) {
        m_opacity = opacity;
        Q_EMIT backgroundOpacityChanged();
    }
}

void CaptionOverlay::followTranscript(transcript::TranscriptView *view)
{
    disconnectAll(m_viewConnections);
    m_view = view;
    if (!view)
        return;
    // The lambda checks m_view because the view may be destroyed while this connection still
    // exists.
    m_viewConnections << connect(view, &transcript::TranscriptView::liveTextChanged, this, [this] {
        if (m_view)
            setLiveText(m_view->liveText());
    });
    // Only rows a running session appends are captions; an opened transcription's rows that
    // replace the list are not.
    transcript::TranscriptRowsModel *rows = view->rows();
    // Insertions count only while a session runs, and only if the inserted block ends at the last
    // row. For example, appending row 7 to 7 rows gives count 8 and last 7, which passes; a block
    // inserted before existing rows does not.
    m_viewConnections << connect(rows, &QAbstractItemModel::rowsInserted, this, [this, rows](const QModelIndex &, int first, int last) {
        if (!m_running || last != rows->count() - 1)
            return;
        for (int row = first; row <= last; ++row)
            appendFinalLine(rows->rows().at(row).text);
    });
    // Takes the view's current live text at once instead of waiting for its next change.
    setLiveText(view->liveText());
}

void CaptionOverlay::followSession(session::LiveSession *session)
{
    disconnectAll(m_sessionConnections);
    // A null session only drops the old connections. The last flags stay as they were.
    if (!session)
        return;
    // Either signal passes all three flags again. The call below picks up the session's state at
    // once.
    const auto pass = [this, session] { setSessionState(session->running(), session->paused(), session->reconnecting()); };
    m_sessionConnections << connect(session, &session::LiveSession::stateChanged, this, pass);
    m_sessionConnections << connect(session, &session::LiveSession::reconnectingChanged, this, pass);
    pass();
}

void CaptionOverlay::setSessionState(bool running, bool paused, bool reconnecting)
{
    // Only a change of running starts a new set of captions or arms the hide timer. Repeated flags
    // with the same running value touch neither.
    const bool started = running && !m_running;
    const bool stopped = !running && m_running;
    m_running = running;
    m_paused = paused;
    m_reconnecting = reconnecting;
    if (started) {
        // A new session: its own captions, and the overlay back if it hid after the last one.
        m_hideTimer.stop();
        m_hiddenAfterStop = false;
        m_lines.clear();
        Q_EMIT lastLineChanged();
    } else if (stopped && m_open) {
        // Only an open overlay arms the hide timer. When it fires, hideAfterStop() hides the
        // window; open() or the next start stops it first.
        m_hideTimer.start();
    }
    refresh();
}

void CaptionOverlay::appendFinalLine(const QString &text)
{
    // Blank lines are dropped, so they never push a real line out of the model.
    const QString line = text.trimmed();
    if (line.isEmpty())
        return;
    m_lines.append(line);
    Q_EMIT lastLineChanged();
    refresh();
}

void CaptionOverlay::setLiveText(const QString &text)
{
    // Unchanged text emits nothing and skips refresh().
    if (text == m_liveText)
        return;
    m_liveText = text;
    Q_EMIT liveTextChanged();
    refresh();
}

void CaptionOverlay::hideAfterStop()
{
    m_hiddenAfterStop = true;
    refresh();
}

void CaptionOverlay::refresh()
{
    // Shown needs an open window that was not hidden after a session stopped.
    const bool shown = m_open && !m_hiddenAfterStop;
    QString status;
    // Paused wins when reconnecting is also set. Neither status shows without a running session.
    if (m_running && m_paused)
        status = pausedText();
    else if (m_running && m_reconnecting)
        status = reconnectingText();
    QString hint;
    // A hint appears only when nothing else would show. For example, a session that just started,
    // with its lines cleared and no live text yet, gets the waiting hint.
    if (m_lines.count() == 0 && m_liveText.isEmpty() && status.isEmpty())
        hint = m_running ? waitingHint() : idleHint();

    if (status != m_status) {
        m_status = status;
        Q_EMIT statusTextChanged();
    }
    if (hint != m_hint) {
        m_hint = hint;
        Q_EMIT hintTextChanged();
    }
    if (shown != m_shown) {
        m_shown = shown;
        Q_EMIT shownChanged();
    }
}

QString CaptionOverlay::noticeNotAbove()
{
    return QStringLiteral("This desktop does not let the captions stay above other windows: they show as an ordinary window.");
}

int CaptionOverlay::windowFlags() const
{
    Qt::WindowFlags flags = Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus;
    // Where the desktop will not keep it above, an ordinary window: in the task switcher,
    // so that it can be brought back in front.
    flags |= m_stayOnTop ? Qt::Tool | Qt::WindowStaysOnTopHint : Qt::Window;
    return int(flags);
}

QSize CaptionOverlay::minimumSize()
{
    return kMinimumOverlaySize;
}

void CaptionOverlay::open()
{
    // The answer decides the window flags, so it is asked at most once per overlay.
    if (!m_stayOnTopKnown) {
        // Asked once, before the window first shows: the answer decides its flags.
        m_stayOnTopKnown = true;
        // With no stayOnTop function, a default-constructed StayOnTopSupport decides.
        const StayOnTopSupport support = m_options.stayOnTop ? m_options.stayOnTop() : StayOnTopSupport{};
        if (!support.available) {
            qCInfo(lcCaptions).noquote() << "[captions] the overlay cannot stay above other windows:" << support.reason;
            m_stayOnTop = false;
            // With m_stayOnTop false, windowFlags() now yields Qt::Window instead of Qt::Tool with
            // WindowStaysOnTopHint.
            Q_EMIT windowFlagsChanged();
            setNotice(noticeNotAbove());
            // The notice clears itself after noticeDuration, unless close() clears it sooner.
            m_noticeTimer.start();
        }
    }
    m_open = true;
    // Opening again cancels any hide after a stop, whether already done or still pending.
    m_hiddenAfterStop = false;
    m_hideTimer.stop();
    refresh();
}

void CaptionOverlay::close()
{
    m_open = false;
    m_hideTimer.stop();
    // Only a notice whose timer is still running is cleared here.
    if (m_noticeTimer.isActive()) {
        m_noticeTimer.stop();
        setNotice(QString());
    }
    refresh();
}

void CaptionOverlay::toggle()
{
    // Goes by m_shown, not m_open. An overlay hidden after a session stopped is open but not
    // shown, so toggle() opens it again rather than closing it.
    if (m_shown)
        close();
    else
        open();
}

void CaptionOverlay::setNotice(const QString &text)
{
    if (text == m_notice)
        return;
    m_notice = text;
    Q_EMIT noticeTextChanged();
}

void CaptionOverlay::setFontSize(int points)
{
    // For example, enlarge() at 72 asks for 74, which clamps to 72; nothing then changes, is
    // stored or is emitted.
    const int size = std::clamp(points, kMinFontSize, kMaxFontSize);
    if (size == m_fontSize)
        return;
    m_fontSize = size;
    if (m_options.settings)
        m_options.settings->setValue(kFontSizeKey, size);
    Q_EMIT fontSizeChanged();
}

void CaptionOverlay::setBackgroundOpacity(double opacity)
{
    // Non-finite values are ignored rather than clamped, so the current opacity stays.
    if (!std::isfinite(opacity))
        return;
    const double value = clampOpacity(opacity);
    // The comparison uses the rounded value, so a step that lands back on the current value stores
    // nothing.
    if (value == m_opacity)
        return;
    m_opacity = value;
    if (m_options.settings)
        m_options.settings->setValue(kOpacityKey, value);
    Q_EMIT backgroundOpacityChanged();
}

QRect CaptionOverlay::openingGeometry() const
{
    std::optional<QRect> remembered;
    // A geometry is read only when the key exists. It goes with the screens to overlayGeometry(),
    // which decides the result.
    if (m_options.settings && m_options.settings->contains(kGeometryKey))
        remembered = m_options.settings->value(kGeometryKey).toRect();
    return overlayGeometry(remembered, m_options.screens());
}

void CaptionOverlay::rememberGeometry(const QRect &geometry)
{
    // Invalid rectangles, such as those with no width or height, are not stored.
    if (m_options.settings && geometry.isValid())
        m_options.settings->setValue(kGeometryKey, geometry);
}

int CaptionOverlay::resizeEdges(qreal x, qreal y, qreal width, qreal height) const
{
    // A press within 10 px of an edge resizes from that edge.
    return int(resizeEdgesAt(QPointF(x, y), QSizeF(width, height), kResizeGrip));
}

int CaptionOverlay::cursorAt(qreal x, qreal y, qreal width, qreal height) const
{
    const Qt::Edges edges = resizeEdgesAt(QPointF(x, y), QSizeF(width, height), kResizeGrip);
    const bool left = edges & Qt::LeftEdge, right = edges & Qt::RightEdge;
    const bool top = edges & Qt::TopEdge, bottom = edges & Qt::BottomEdge;
    // Corners are checked first, so a press within the grip of two edges gets a diagonal cursor.
    // Top-left and bottom-right share one diagonal shape, top-right and bottom-left the other.
    if ((top && left) || (bottom && right))
        return Qt::SizeFDiagCursor;
    if ((top && right) || (bottom && left))
        return Qt::SizeBDiagCursor;
    if (left || right)
        return Qt::SizeHorCursor;
    if (top || bottom)
        return Qt::SizeVerCursor;
    // No edge means the press moves the window, hence the move cursor.
    return Qt::SizeAllCursor;
}

} // namespace nolv::captions
