#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include <deque>
#include <functional>
#include <optional>

namespace nolv::realtime {

// One segment handed to the service and waiting for its transcript.
struct PendingSeg
{
    qint64 slot = 0;
    qint64 startMs = 0;
    qint64 durMs = 0;
    std::optional<QString> itemId;
    // The final transcript followed by "\n" once completed. Present but empty: done without
    // text (never sent, or completed empty, or given up on); released without a row.
    std::optional<QString> text;
    // Never reached the service; no conversation item will ever name it.
    bool unsent = false;
    // When a later segment first got its text while this one had none.
    std::optional<qint64> overtakenAtMs;
};

// The ordering buffer of a session: binds the service's conversation items to the segments
// in the order they were sent and releases final texts strictly in slot order, each with its
// segment's span.
class SegmentLedger
{
public:
    struct Callbacks
    {
        std::function<void(const QString &)> log;
        std::function<void(qint64 startMs, qint64 endMs, const QString &text)> final;
    };

    explicit SegmentLedger(Callbacks callbacks);

    void clear();
    void registerSegment(qint64 slot, qint64 startMs, qint64 durMs);
    // The uploader did not send the segment: it is released without a row when its turn comes
    // and is never bound to an item.
    void markUnsent(qint64 slot, qint64 nowMs);

    // A conversation item was created for the oldest sent segment without an item.
    void bind(const QString &itemId);
    // A transcription completed. `itemId` may be absent.
    void complete(const std::optional<QString> &itemId, const QString &transcript, qint64 nowMs);

    // Gives up on leading segments that later ones have overtaken for at least `bound`.
    void releaseStale(qint64 nowMs, qint64 boundMs);
    // When releaseStale() next has work, if ever.
    std::optional<qint64> nextStaleDeadline(qint64 boundMs) const;
    // At the end of a session: every completed segment is released in slot order, segments
    // still without text are skipped.
    void releaseAllCompleted();

    // No sent segment is still waiting for its transcript.
    bool allSettled() const;

    const std::deque<PendingSeg> &pending() const { return m_pending; }
    const QHash<QString, qint64> &segmentsByItemId() const { return m_slotByItemId; }

private:
    PendingSeg *findBySlot(qint64 slot);
    void releaseInOrder();
    void release(const PendingSeg &seg);
    void noteOvertaken(qint64 completedSlot, qint64 nowMs);
    void log(const QString &line) const;

    Callbacks m_callbacks;
    std::deque<PendingSeg> m_pending; // slot order
    QHash<QString, qint64> m_slotByItemId; // bound pending segments
    QSet<QString> m_seenItemIds; // every item ever bound in this session
};

} // namespace nolv::realtime
