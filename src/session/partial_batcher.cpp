/*
 * Collects text deltas and passes them to the show callback when a single-shot timer fires. The
 * first add() after a flush arms the timer and records the current epoch. discard() advances the
 * epoch, empties the text and stops the timer.
 */
#include "session/partial_batcher.h"

namespace nolv::session {

PartialBatcher::PartialBatcher(Show show, std::chrono::milliseconds interval, QObject *parent)
    : QObject(parent)
    , m_show(std::move(show))
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(interval);
    connect(&m_timer, &QTimer::timeout, this, &PartialBatcher::flush);
}

void PartialBatcher::add(const QString &delta)
{
    m_pending += delta;
    if (!m_timer.isActive()) {
        m_armedEpoch = m_epoch;
        m_timer.start();
    }
}

void PartialBatcher::discard()
{
    ++m_epoch;
    m_pending.clear();
    m_timer.stop();
}

void PartialBatcher::flush()
{
    // A flush armed before the last discard() finds a newer epoch, so it drops the pending text
    // instead of showing it.
    if (m_armedEpoch != m_epoch) {
        m_pending.clear();
        return;
    }
    const QString text = std::exchange(m_pending, QString());
    if (!text.isEmpty())
        m_show(text);
}

} // namespace nolv::session
