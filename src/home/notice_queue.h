#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>

namespace nolv::home {

// The transient notices at the bottom of the window: each shows for 4 seconds; a new one
// replaces the one on screen.
class NoticeQueue : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the home screen")
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(bool visible READ visible NOTIFY changed)
public:
    explicit NoticeQueue(QObject *parent = nullptr);

    void show(const QString &text);
    Q_INVOKABLE void dismiss();

    const QString &text() const { return m_text; }
    bool visible() const { return !m_text.isEmpty(); }
    void setDuration(std::chrono::milliseconds duration) { m_timer.setInterval(duration); }

Q_SIGNALS:
    void changed();

private:
    QTimer m_timer;
    QString m_text;
};

} // namespace nolv::home
