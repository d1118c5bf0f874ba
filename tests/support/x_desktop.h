#pragma once

#include <QList>
#include <QPoint>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QWindow>

namespace nolv::test {

// A desktop on the test's X server (Xvfb): a window manager that honours "stay on top"
// (openbox) and, optionally, the application the user watches, each started and stopped by
// its own PID; and what the X server says about windows and focus (xdotool, xprop).
class XDesktop
{
public:
    XDesktop() = default;
    ~XDesktop();
    XDesktop(const XDesktop &) = delete;
    XDesktop &operator=(const XDesktop &) = delete;

    // Starts openbox and waits until it manages the screen.
    bool startWindowManager();
    // Starts `program` with `arguments` as the watched application and waits for its window
    // (found by its WM_CLASS `windowClass`); it gets the focus.
    bool startWatched(const QString &program, const QStringList &arguments, const QString &windowClass);
    WId watchedWindow() const { return m_watchedWindow; }
    void stop();

    // Gives the watched application the focus and raises it, as a click on it does.
    void activateWatched();
    static WId activeWindow();
    static WId focusedWindow();
    // The managed windows, bottom to top.
    static QList<WId> stacking();
    static QString netWmState(WId window);

    // A real pointer: move, click, and press-move-release in steps, as a hand does.
    static void pointerTo(QPoint at);
    static void clickAt(QPoint at);
    static void drag(QPoint from, QPoint to);

    // The whole screen as a PNG (ImageMagick's import).
    static void screenshot(const QString &path);

    static QString run(const QString &program, const QStringList &arguments);

private:
    QProcess m_windowManager;
    QProcess m_watched;
    WId m_watchedWindow = 0;
};

} // namespace nolv::test
