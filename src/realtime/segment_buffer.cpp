/*
 * Holds a segment's audio as a queue of views into incoming chunks and copies only when a cut is
 * taken: drainBytes() joins everything, takeHeadKeepingTail() joins just the head and leaves the
 * tail as views. m_length always equals the sum of the view sizes.
 */
#include "realtime/segment_buffer.h"

#include <algorithm>
#include <cstring>

namespace nolv::realtime::detail {

void SegmentBuffer::clear()
{
    m_chunks.clear();
    m_length = 0;
}

void SegmentBuffer::add(const QByteArray &chunk)
{
    if (chunk.isEmpty())
        return;
    m_chunks.push_back(View{chunk, 0, chunk.size()});
    m_length += chunk.size();
}

QByteArray SegmentBuffer::join(const std::deque<View> &views, qsizetype total)
{
    // A single untouched chunk comes back without copying; a split chunk or several views are
    // copied into one new array.
    if (views.size() == 1 && views.front().offset == 0 && views.front().size == views.front().owner.size())
        return views.front().owner; // one whole chunk: share it
    QByteArray joined(total, Qt::Uninitialized);
    char *out = joined.data();
    for (const View &view : views) {
        std::memcpy(out, view.owner.constData() + view.offset, size_t(view.size));
        out += view.size;
    }
    return joined;
}

QByteArray SegmentBuffer::drainBytes()
{
    if (m_chunks.empty())
        return {};
    QByteArray all = join(m_chunks, m_length);
    clear();
    return all;
}

QByteArray SegmentBuffer::takeHeadKeepingTail(qsizetype keepBytes)
{
    // E.g. 10000 bytes held and keepBytes 3000: 7000 bytes come off the front, and a chunk
    // crossing the 7000 mark is split with its rest left as a view; keepBytes at or above the
    // length takes nothing.
    const qsizetype keep = std::clamp<qsizetype>(keepBytes, 0, m_length);
    qsizetype need = m_length - keep;
    if (need < 1)
        return {};

    std::deque<View> head;
    const qsizetype headLength = need;
    // need never exceeds m_length, so the queue cannot run out before the head is complete.
    while (need > 0) {
        View &front = m_chunks.front();
        if (front.size <= need) {
            need -= front.size;
            head.push_back(std::move(front));
            m_chunks.pop_front();
        } else {
            head.push_back(View{front.owner, front.offset, need});
            front.offset += need;
            front.size -= need;
            need = 0;
        }
    }
    m_length -= headLength;
    return join(head, headLength);
}

} // namespace nolv::realtime::detail
