/*
 * Keeps the open commits as a FIFO of slots, plus two flags about the last answer. placeItem and
 * emptyAnswer both take the oldest open commit first.
 */
#include "realtime/item_binder.h"

#include <algorithm>

namespace nolv::realtime {

void ItemBinder::reset()
{
    m_open.clear();
    m_lastAnswered.reset();
    m_lastMayGrow = false;
    m_lastAnswerWasItem = false;
}

void ItemBinder::commitSent(qint64 slot)
{
    m_open.push_back(slot);
}

std::optional<qint64> ItemBinder::placeItem(const std::function<bool(qint64)> &takesItems)
{
    // Set even when the item finds no slot, so an empty answer right after it still counts as
    // expected.
    m_lastAnswerWasItem = true;
    if (!m_open.empty()) {
        const qint64 slot = m_open.front();
        m_open.pop_front();
        m_lastAnswered = slot;
        m_lastMayGrow = true;
        return slot;
    }
    // Example: commits 3 and 4 were both answered by items and none is open; a further item goes
    // to 4 if takesItems(4), otherwise to nothing.
    if (m_lastAnswered && m_lastMayGrow && takesItems(*m_lastAnswered))
        return m_lastAnswered;
    return std::nullopt;
}

ItemBinder::EmptyAnswer ItemBinder::emptyAnswer()
{
    EmptyAnswer answer;
    if (m_lastAnswerWasItem) {
        answer.expected = true;
        answer.slot = m_lastAnswered;
    } else if (!m_open.empty()) {
        answer.slot = m_open.front();
        m_open.pop_front();
        m_lastAnswered = answer.slot;
    }
    // Either way that commit is answered for good: no later item joins its segment.
    m_lastMayGrow = false;
    m_lastAnswerWasItem = false;
    return answer;
}

bool ItemBinder::isOpen(qint64 slot) const
{
    return std::find(m_open.cbegin(), m_open.cend(), slot) != m_open.cend();
}

} // namespace nolv::realtime
