#pragma once

#include "captions/caption_lines_model.h"
#include "captions/stay_on_top.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>

class QSettings;

namespace nolv::session {
class LiveSession;
}
namespace nolv::transcript {
class TranscriptView;
}

namespace nolv::captions {

// The caption overlay's state: what its window shows and when it shows at all. It follows the
// home screen's transcript (the live line, and rows appended while a session runs) and live
// session (running, paused, reconnecting), and keeps the window's place, size, font size and
// background opacity in the preferences.
//
// Shown: from open() until close(). A session that stops hides it once its last line has
// been on screen for the hide delay; the next session that starts shows it again. While no
// session runs it shows a hint instead of captions.
class CaptionOverlay : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the home screen")
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)
    Q_PROPERTY(nolv::captions::CaptionLinesModel *lines READ lines CONSTANT)
    Q_PROPERTY(QString lastLine READ lastLine NOTIFY lastLineChanged)
    Q_PROPERTY(QString liveText READ liveText NOTIFY liveTextChanged)
    Q_PROPERTY(QString hintText READ hintText NOTIFY hintTextChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    Q_PROPERTY(QString noticeText READ noticeText NOTIFY noticeTextChanged)
    Q_PROPERTY(int windowFlags READ windowFlags NOTIFY windowFlagsChanged)
    Q_PROPERTY(int fontSize READ fontSize NOTIFY fontSizeChanged)
    Q_PROPERTY(bool canEnlarge READ canEnlarge NOTIFY fontSizeChanged)
    Q_PROPERTY(bool canShrink READ canShrink NOTIFY fontSizeChanged)
    Q_PROPERTY(double backgroundOpacity READ backgroundOpacity NOTIFY backgroundOpacityChanged)
    Q_PROPERTY(bool canDarken READ canDarken NOTIFY backgroundOpacityChanged)
    Q_PROPERTY(bool canLighten READ canLighten NOTIFY backgroundOpacityChanged)
    Q_PROPERTY(QSize minimumSize READ minimumSize CONSTANT)

    Q_PROPERTY(QString showText READ showText CONSTANT)
    Q_PROPERTY(QString toggleShortcut READ toggleShortcut CONSTANT)
    Q_PROPERTY(QString windowTitle READ windowTitle CONSTANT)
    Q_PROPERTY(QString regionName READ regionName CONSTANT)
    Q_PROPERTY(QString enlargeText READ enlargeText CONSTANT)
    Q_PROPERTY(QString shrinkText READ shrinkText CONSTANT)
    Q_PROPERTY(QString darkenText READ darkenText CONSTANT)
    Q_PROPERTY(QString lightenText READ lightenText CONSTANT)
    Q_PROPERTY(QString closeText READ closeText CONSTANT)

public:
    static constexpr int kMinFontSize = 18; // points
    static constexpr int kMaxFontSize = 72;
    static constexpr int kDefaultFontSize = 28;
    static constexpr int kFontStep = 2;
    static constexpr double kMinOpacity = 0.2; // below this, light text on a light page is lost
    static constexpr double kMaxOpacity = 1.0;
    static constexpr double kDefaultOpacity = 0.75;
    static constexpr double kOpacityStep = 0.1;
    // The final lines shown above the live line.
    static constexpr int kFinalLines = 2;

    struct Options
    {
        // Where place, size, font size and opacity are kept (not owned); none: this run only.
        QSettings *settings = nullptr;
        std::function<StayOnTopSupport()> stayOnTop = stayOnTopSupport;
        // The available areas of the screens, the primary one first (default: the real ones).
        std::function<QList<QRect>()> screens;
        // How long the last line stays after the session has stopped.
        std::chrono::milliseconds hideDelay = std::chrono::seconds(5);
        // How long the notice that the overlay cannot stay above stays.
        std::chrono::milliseconds noticeDuration = std::chrono::seconds(10);
    };

    explicit CaptionOverlay(Options options, QObject *parent = nullptr);
    ~CaptionOverlay() override;

    // Where place, size, font size and opacity are kept from now on (not owned); reads the
    // font size and opacity kept there.
    void useSettings(QSettings *settings);
    // What it follows (not owned; either may go first).
    void followTranscript(transcript::TranscriptView *view);
    void followSession(session::LiveSession *session);
    // The session's flags, as followSession() passes them on.
    void setSessionState(bool running, bool paused, bool reconnecting);

    bool shown() const { return m_shown; }
    CaptionLinesModel *lines() { return &m_lines; }
    QString lastLine() const { return m_lines.lines().value(m_lines.count() - 1); }
    const QString &liveText() const { return m_liveText; }
    const QString &hintText() const { return m_hint; }
    const QString &statusText() const { return m_status; }
    const QString &noticeText() const { return m_notice; }
    int windowFlags() const;
    int fontSize() const { return m_fontSize; }
    bool canEnlarge() const { return m_fontSize < kMaxFontSize; }
    bool canShrink() const { return m_fontSize > kMinFontSize; }
    double backgroundOpacity() const { return m_opacity; }
    bool canDarken() const { return m_opacity < kMaxOpacity; }
    bool canLighten() const { return m_opacity > kMinOpacity; }
    static QSize minimumSize();

    static QString showText() { return QStringLiteral("Show captions overlay"); }
    static QString toggleShortcut() { return QStringLiteral("Ctrl+Shift+O"); }
    static QString windowTitle() { return QStringLiteral("nolv captions"); }
    static QString regionName() { return QStringLiteral("Live captions"); }
    static QString enlargeText() { return QStringLiteral("Larger captions"); }
    static QString shrinkText() { return QStringLiteral("Smaller captions"); }
    static QString darkenText() { return QStringLiteral("Darker background"); }
    static QString lightenText() { return QStringLiteral("Lighter background"); }
    static QString closeText() { return QStringLiteral("Close captions overlay"); }
    static QString pausedText() { return QStringLiteral("Paused"); }
    static QString reconnectingText() { return QStringLiteral("Reconnecting\u2026"); }
    static QString noticeNotAbove();
    static QString waitingHint() { return QStringLiteral("Listening\u2026"); }
    static QString idleHint() { return QStringLiteral("Captions show here while a transcription runs."); }

    Q_INVOKABLE void open();
    Q_INVOKABLE void close();
    // Shows a hidden overlay, closes a shown one.
    Q_INVOKABLE void toggle();

    Q_INVOKABLE void enlarge() { setFontSize(m_fontSize + kFontStep); }
    Q_INVOKABLE void shrink() { setFontSize(m_fontSize - kFontStep); }
    // Clamped to 18..72 points.
    Q_INVOKABLE void setFontSize(int points);
    Q_INVOKABLE void darken() { setBackgroundOpacity(m_opacity + kOpacityStep); }
    Q_INVOKABLE void lighten() { setBackgroundOpacity(m_opacity - kOpacityStep); }
    // Clamped to 0.2..1.
    Q_INVOKABLE void setBackgroundOpacity(double opacity);

    // Where the window opens: the remembered place while it is on a screen, else the default.
    Q_INVOKABLE QRect openingGeometry() const;
    // The window was moved or resized.
    Q_INVOKABLE void rememberGeometry(const QRect &geometry);
    // The edges a press at (x, y) of the window resizes from (Qt::Edges; 0: it moves), and
    // the mouse cursor that tells so there (Qt::CursorShape).
    Q_INVOKABLE int resizeEdges(qreal x, qreal y, qreal width, qreal height) const;
    Q_INVOKABLE int cursorAt(qreal x, qreal y, qreal width, qreal height) const;

Q_SIGNALS:
    void shownChanged();
    void lastLineChanged();
    void liveTextChanged();
    void hintTextChanged();
    void statusTextChanged();
    void noticeTextChanged();
    void windowFlagsChanged();
    void fontSizeChanged();
    void backgroundOpacityChanged();

private:
    // Recomputes what the window shows from the inputs and signals what changed.
    void refresh();
    void appendFinalLine(const QString &text);
    void setLiveText(const QString &text);
    void hideAfterStop();
    void setNotice(const QString &text);

    Options m_options;
    CaptionLinesModel m_lines{kFinalLines};
    QString m_liveText;
    bool m_open = false;
    bool m_hiddenAfterStop = false;
    bool m_running = false;
    bool m_paused = false;
    bool m_reconnecting = false;
    bool m_stayOnTopKnown = false;
    bool m_stayOnTop = true;
    QString m_notice;
    // What refresh() last decided.
    bool m_shown = false;
    QString m_hint;
    QString m_status;
    int m_fontSize = kDefaultFontSize;
    double m_opacity = kDefaultOpacity;
    QTimer m_hideTimer;
    QTimer m_noticeTimer;
    QPointer<transcript::TranscriptView> m_view;
    QList<QMetaObject::Connection> m_viewConnections;
    QList<QMetaObject::Connection> m_sessionConnections;
};

} // namespace nolv::captions
