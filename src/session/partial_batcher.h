#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>

namespace nolv::session {

// Batches the service's partial text: deltas collect while a one-shot timer runs and are
// shown together when it fires, so the live line is redrawn at most once per interval.
// discard() raises the epoch: text collected before a final row, a close or a stop is
// thrown away rather than shown after the row that replaced it.
class PartialBatcher : public QObject
{
    Q_OBJECT
public:
    using Show = std::function<void(const QString &text)>;

    explicit PartialBatcher(Show show, std::chrono::milliseconds interval = std::chrono::milliseconds(50), QObject *parent = nullptr);

    void add(const QString &delta);
    void discard();

    int epoch() const { return m_epoch; }
    const QString &pending() const { return m_pending; }
    bool isArmed() const { return m_timer.isActive(); }

private:
    void flush();

    Show m_show;
    QTimer m_timer;
    QString m_pending;
    int m_epoch = 0;
    int m_armedEpoch = 0;
};

} // namespace nolv::session
