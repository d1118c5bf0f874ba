/*
 * Shows one notice at a time: show() replaces the text and restarts a single-shot timer whose
 * timeout runs dismiss().
 */
#include "home/notice_queue.h"

namespace nolv::home {

NoticeQueue::NoticeQueue(QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(std::chrono::seconds(4));
    connect(&m_timer, &QTimer::timeout, this, &NoticeQueue::dismiss);
}

void NoticeQueue::show(const QString &text)
{
    // Empty text is ignored, since visible() treats empty text as no notice.
    if (text.isEmpty())
        return;
    m_text = text;
    m_timer.start();
    Q_EMIT changed();
}

void NoticeQueue::dismiss()
{
    m_timer.stop();
    if (m_text.isEmpty())
        return;
    m_text.clear();
    Q_EMIT changed();
}

} // namespace nolv::home
