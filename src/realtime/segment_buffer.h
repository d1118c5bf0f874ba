#pragma once

#include <QByteArray>

#include <deque>

namespace nolv::realtime::detail {

// The audio of one segment being built: chunks held by reference (QByteArray shares its
// buffer), never copied until a cut joins them. A chunk split by a cut stays in place as a view
// of its remaining bytes, so each cut copies only the joined head and the joined tail.
class SegmentBuffer
{
public:
    qsizetype length() const { return m_length; }
    bool isEmpty() const { return m_length == 0; }

    void clear();
    // An empty chunk is ignored.
    void add(const QByteArray &chunk);
    // All held bytes as one array; the buffer is empty afterwards.
    QByteArray drainBytes();
    // The bytes before the last `keepBytes` bytes; those stay in the buffer.
    QByteArray takeHeadKeepingTail(qsizetype keepBytes);

    void swap(SegmentBuffer &other) noexcept
    {
        m_chunks.swap(other.m_chunks);
        std::swap(m_length, other.m_length);
    }

private:
    struct View
    {
        QByteArray owner; // shares the chunk's buffer
        qsizetype offset = 0;
        qsizetype size = 0;
    };

    static QByteArray join(const std::deque<View> &views, qsizetype total);

    std::deque<View> m_chunks;
    qsizetype m_length = 0;
};

} // namespace nolv::realtime::detail
