/*
 * Drives an X desktop for tests through external tools. openbox runs as the window manager and the
 * watched program runs as a child process, while xdotool, xprop and ImageMagick's import each run
 * to completion through run(). startWindowManager() waits until openbox announces itself on the
 * root window. startWatched() finds the program's window by class and activates it. stop(), which
 * the destructor also calls, ends both processes and forgets the window id.
 */
#include "support/x_desktop.h"

#include "support/await.h"

#include <QElapsedTimer>
#include <QTest>

namespace nolv::test {

using namespace std::chrono_literals;

namespace {

// xdotool prints window ids in decimal.
WId xdotoolWindow(const QStringList &arguments)
{
    // Output that is empty or not a number yields 0, the id this class uses for no window.
    return XDesktop::run(QStringLiteral("xdotool"), arguments).toULongLong();
}

void xdotool(const QStringList &arguments)
{
    XDesktop::run(QStringLiteral("xdotool"), arguments);
}

} // namespace

XDesktop::~XDesktop()
{
    stop();
}

QString XDesktop::run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // Waits at most 10 s and ignores the exit status, so a missing or failing tool gives empty or
    // partial output and never an error.
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

bool XDesktop::startWindowManager()
{
    m_windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    // openbox counts as ready once xprop finds _NET_SUPPORTING_WM_CHECK set on the root window,
    // checked within waitUntil's 20 s.
    return m_windowManager.waitForStarted() && waitUntil([] {
        return run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")}).contains(QLatin1String("window id"));
    }, 20s);
}

bool XDesktop::startWatched(const QString &program, const QStringList &arguments, const QString &windowClass)
{
    m_watched.start(program, arguments);
    if (!m_watched.waitForStarted())
        return false;
    const auto search = [&](const QStringList &options) {
        // Keeps only the first id that xdotool prints, or 0 when it prints none.
        return run(QStringLiteral("xdotool"), QStringList{QStringLiteral("search")} + options + QStringList{QStringLiteral("--class"), windowClass})
            .section(QLatin1Char('\n'), 0, 0)
            .toULongLong();
    };
    QElapsedTimer waiting;
    waiting.start();
    waitUntil([&] {
        // Its mapped top-level window (a program may make hidden ones too). A window made
        // while openbox was still starting can miss being mapped (seen with xlogo): one that
        // is still unmapped after a while is asked again.
        m_watchedWindow = search({QStringLiteral("--onlyvisible")});
        if (!m_watchedWindow && waiting.elapsed() > 3000) {
            if (const WId unmapped = search({}))
                xdotool({QStringLiteral("windowmap"), QString::number(unmapped)});
        }
        return m_watchedWindow != 0;
    }, 20s);
    if (m_watchedWindow)
        activateWatched();
    return m_watchedWindow != 0;
}

void XDesktop::stop()
{
    // The watched program is ended before openbox. Each process gets 5 s after terminate before it
    // is killed.
    for (QProcess *process : {&m_watched, &m_windowManager}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(5000))
            process->kill();
    }
    m_watchedWindow = 0;
}

void XDesktop::activateWatched()
{
    xdotool({QStringLiteral("windowraise"), QString::number(m_watchedWindow)});
    // The window is raised first. --sync then makes xdotool return only once the window is active,
    // so a check made right after sees the new focus.
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(m_watchedWindow)});
}

WId XDesktop::activeWindow()
{
    return xdotoolWindow({QStringLiteral("getactivewindow")});
}

WId XDesktop::focusedWindow()
{
    return xdotoolWindow({QStringLiteral("getwindowfocus")});
}

QList<WId> XDesktop::stacking()
{
    // "_NET_CLIENT_LIST_STACKING(WINDOW): window id # 0x400001, 0x600003"
    const QString line = run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
    QList<WId> windows;
    const qsizetype at = line.indexOf(QLatin1Char('#'));
    if (at < 0)
        return windows;
    // The ids after '#' are hex with a 0x prefix, so the example line gives 0x400001 then
    // 0x600003. Without a '#', the list stays empty.
    for (const QString &id : line.mid(at + 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
        windows << id.trimmed().toULongLong(nullptr, 16);
    return windows;
}

QString XDesktop::netWmState(WId window)
{
    return run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window), QStringLiteral("_NET_WM_STATE")});
}

void XDesktop::pointerTo(QPoint at)
{
    xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
}

void XDesktop::clickAt(QPoint at)
{
    pointerTo(at);
    // The pause lets the pointer move arrive before the button press.
    QTest::qWait(150);
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
}

void XDesktop::drag(QPoint from, QPoint to)
{
    pointerTo(from);
    QTest::qWait(150);
    xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    QTest::qWait(150);
    // The window manager follows the pointer once it moves.
    for (int step = 1; step <= 5; ++step) {
        // The five points end exactly on `to`: going from (0,0) to (100,50) visits (20,10),
        // (40,20), (60,30), (80,40) and (100,50).
        pointerTo(from + (to - from) * step / 5);
        QTest::qWait(60);
    }
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
}

void XDesktop::screenshot(const QString &path)
{
    run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
}

} // namespace nolv::test
