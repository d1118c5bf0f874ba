#pragma once

// A window made from QML text for the sidebar benchmarks: created with its properties, shown and
// exposed, and drawn on request (untilDrawn() returns once the next frame is on screen).
#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <cstdio>
#include <memory>

namespace nolv::bench {

class BenchWindow
{
public:
    BenchWindow(const char *qml, const QVariantMap &properties)
        : m_component(&m_engine)
    {
        m_engine.addImportPath(QStringLiteral("qrc:/qt/qml")); // the application's own QML modules
        m_component.setData(qml, QUrl(QStringLiteral("qrc:/Bench.qml")));
        if (!m_component.isReady()) { // Qt 6.4 crashes creating a component that is not ready
            std::fprintf(stderr, "%s\n", qPrintable(m_component.errorString()));
            return;
        }
        m_root.reset(m_component.createWithInitialProperties(properties));
        m_window = qobject_cast<QQuickWindow *>(m_root.get());
        if (!m_window) {
            std::fprintf(stderr, "%s\n", qPrintable(m_component.errorString()));
            return;
        }
        QObject::connect(m_window, &QQuickWindow::frameSwapped, m_window, [this] { m_swapped = true; });
        while (!m_window->isExposed())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }

    // False when the QML could not be made into a window (the reason is printed).
    bool isShown() const { return m_window != nullptr; }

    // A frame with what the scene holds now, drawn even when nothing in it changed.
    void untilDrawn()
    {
        m_swapped = false;
        m_window->update();
        while (!m_swapped)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }

private:
    QQmlEngine m_engine;
    QQmlComponent m_component;
    std::unique_ptr<QObject> m_root;
    QQuickWindow *m_window = nullptr;
    bool m_swapped = false;
};

} // namespace nolv::bench
