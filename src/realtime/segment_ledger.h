#pragma once

#include "realtime/item_binder.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace nolv::realtime {

// One conversation item of a segment and its transcript once completed.
struct ItemPart
{
    QString id;
    std::optional<QString> transcript;
};

// One segment of the session, from segmentation until its final is released.
struct PendingSeg
{
    qint64 slot = 0;
    qint64 startMs = 0;
    qint64 durMs = 0;
    // Its PCM, kept until its transcript is complete so that it can be sent again on a new
    // session; empty afterwards.
    QByteArray audio;
    // Its append and commit went out on the current session.
    bool sent = false;
    // They went out on some session (the current one or one that dropped).
    bool everSent = false;
    // Never reaches the service (too short to send); no item will ever name it.
    bool unsent = false;
    // The items the service made of its audio, in the order they were committed. Usually one;
    // two or more when the service's own speech detection split it.
    std::vector<ItemPart> items;
    // The final transcript followed by "\n" once every item completed. Present but empty:
    // done without text (never sent, nothing heard, or given up on); released without a row.
    std::optional<QString> text;
    // The text was decided without its items (given up on, or assigned a stray completion):
    // no item joins it any more.
    bool closed = false;
    // When a later segment first got its text while this one, already sent, had none.
    std::optional<qint64> overtakenAtMs;
};

// The ordering buffer of a session: keeps each segment (and its audio) from segmentation until
// its transcript arrives, binds the service's items to segments (ItemBinder), and releases
// final texts strictly in slot order, each with its segment's span.
class SegmentLedger
{
public:
    struct Callbacks
    {
        std::function<void(const QString &)> log;
        std::function<void(qint64 startMs, qint64 endMs, const QString &text)> final;
    };

    explicit SegmentLedger(Callbacks callbacks);

    // Forgets every segment and item: a new session, or a disposed one.
    void clear();
    void registerSegment(qint64 slot, qint64 startMs, qint64 durMs, QByteArray audio = {});

    // The oldest segment still to be sent on the current session, if any.
    const PendingSeg *nextToSend() const;
    // Its append and commit went out now.
    void markSent(qint64 slot, qint64 nowMs);
    // It will never be sent: released without a row when its turn comes, never bound.
    void markUnsent(qint64 slot, qint64 nowMs);

    // The service announced an item ("input_audio_buffer.committed" or a conversation item
    // event); later announcements of the same item change nothing.
    void announceItem(const QString &itemId);
    // The service answered a commit with "input_audio_buffer_commit_empty". True when that is
    // the expected answer after the service committed the audio itself.
    bool commitWasEmpty();
    // A transcription completed. `itemId` may be absent.
    void complete(const std::optional<QString> &itemId, const QString &transcript, qint64 nowMs);

    // The session was replaced by a new one: every segment without its transcript is sent again
    // (its items on the old session will never complete). Returns how many of them had gone out
    // before; audio captured while no session was open goes out for the first time.
    qint64 requeueForNewSession();

    // Milliseconds of audio kept for segments still waiting for their transcript.
    qint64 heldAudioMs() const { return m_heldAudioMs; }
    // Gives up the oldest segment whose audio is kept: no row for it. Returns its duration in
    // ms, or nothing when no audio is kept.
    std::optional<qint64> dropOldestHeld();

    // Gives up on leading segments that later ones have overtaken for at least `bound`.
    void releaseStale(qint64 nowMs, qint64 boundMs);
    // When releaseStale() next has work, if ever.
    std::optional<qint64> nextStaleDeadline(qint64 boundMs) const;
    // At the end of a session: every completed segment is released in slot order, segments
    // still without text are skipped.
    void releaseAllCompleted();

    // No sent segment is still waiting for its transcript.
    bool allSettled() const;
    // Segments still to be sent on the current session.
    bool hasUnsent() const { return nextToSend() != nullptr; }

    const std::deque<PendingSeg> &pending() const { return m_pending; }
    const QHash<QString, qint64> &segmentsByItemId() const { return m_slotByItemId; }
    // Items announced before any segment could take them; they join the next one sent.
    const std::vector<ItemPart> &waitingItems() const { return m_waiting; }

private:
    PendingSeg *findBySlot(qint64 slot);
    void bindTo(PendingSeg &seg, ItemPart part);
    void settleItemless(qint64 beforeSlot);
    void updateText(PendingSeg &seg, qint64 nowMs);
    void decide(PendingSeg &seg, QString text, qint64 nowMs);
    void forget(PendingSeg &seg);
    void dropAudio(PendingSeg &seg);
    void releaseInOrder();
    void release(const PendingSeg &seg);
    void noteOvertaken(qint64 completedSlot, qint64 nowMs);
    void log(const QString &line) const;

    Callbacks m_callbacks;
    ItemBinder m_binder;
    std::deque<PendingSeg> m_pending; // slot order
    QHash<QString, qint64> m_slotByItemId; // items of pending segments
    std::vector<ItemPart> m_waiting;
    QSet<QString> m_knownItemIds; // every item announced since clear()
    qint64 m_heldAudioMs = 0;
};

} // namespace nolv::realtime
