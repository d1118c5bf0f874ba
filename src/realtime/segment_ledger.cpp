/*
 * Tracks each segment from registration until its final text is released, in slot order. The
 * uploader marks segments sent or unsent, announceItem() attaches conversation items placed by
 * m_binder, and complete() fills their transcripts. A segment is decided once its text is set, and
 * releaseInOrder() pops decided segments from the front only, so no row comes before an earlier
 * one. Audio stays on a segment until it is decided, so requeueForNewSession() can send it again;
 * m_heldAudioMs sums the durations of segments still holding audio.
 */
#include "realtime/segment_ledger.h"

#include <QStringList>

namespace nolv::realtime {

namespace {

QString num(qint64 value)
{
    return QString::number(value);
}

// The text of a segment whose items have all completed: one item's transcript as it came,
// several joined by a space; empty when nothing was heard.
QString joinedText(const std::vector<ItemPart> &items)
{
    QStringList parts;
    for (const ItemPart &item : items) {
        if (item.transcript && !item.transcript->isEmpty())
            parts << *item.transcript;
    }
    if (parts.isEmpty())
        return {};
    // A single transcript keeps its own spacing; several are trimmed and joined, e.g. " hello" and
    // "world " give "hello world\n".
    if (parts.size() == 1)
        return parts.front() + QLatin1Char('\n');
    for (QString &part : parts)
        part = part.trimmed();
    parts.removeAll(QString());
    if (parts.isEmpty())
        return {};
    return parts.join(QLatin1Char(' ')) + QLatin1Char('\n');
}

} // namespace

SegmentLedger::SegmentLedger(Callbacks callbacks)
    : m_callbacks(std::move(callbacks))
{
}

void SegmentLedger::log(const QString &line) const
{
    if (m_callbacks.log)
        m_callbacks.log(line);
}

void SegmentLedger::clear()
{
    m_pending.clear();
    m_slotByItemId.clear();
    m_waiting.clear();
    m_knownItemIds.clear();
    m_binder.reset();
    m_heldAudioMs = 0;
}

void SegmentLedger::registerSegment(qint64 slot, qint64 startMs, qint64 durMs, QByteArray audio)
{
    PendingSeg seg;
    seg.slot = slot;
    seg.startMs = startMs;
    seg.durMs = durMs;
    seg.audio = std::move(audio);
    // Only segments with audio count towards the held total; dropAudio() subtracts the same durMs,
    // keeping the sum matched.
    if (!seg.audio.isEmpty())
        m_heldAudioMs += durMs;
    m_pending.push_back(std::move(seg));
}

PendingSeg *SegmentLedger::findBySlot(qint64 slot)
{
    for (PendingSeg &seg : m_pending) {
        if (seg.slot == slot)
            return &seg;
    }
    return nullptr;
}

const PendingSeg *SegmentLedger::nextToSend() const
{
    for (const PendingSeg &seg : m_pending) {
        // The first segment in slot order not yet sent, given up or decided, so segments go out in
        // order.
        if (!seg.sent && !seg.unsent && !seg.text)
            return &seg;
    }
    return nullptr;
}

void SegmentLedger::dropAudio(PendingSeg &seg)
{
    if (seg.audio.isEmpty())
        return;
    seg.audio = QByteArray();
    m_heldAudioMs -= seg.durMs;
}

void SegmentLedger::markSent(qint64 slot, qint64 nowMs)
{
    Q_UNUSED(nowMs)
    PendingSeg *seg = findBySlot(slot);
    if (!seg)
        return;
    seg->sent = true;
    seg->everSent = true;
    m_binder.commitSent(slot);
    // Items that found no segment when they were announced belong to audio that was on its
    // way: they join this one.
    std::vector<ItemPart> waiting;
    waiting.swap(m_waiting);
    for (ItemPart &part : waiting)
        bindTo(*seg, std::move(part));
    if (!waiting.empty())
        updateText(*seg, nowMs);
    releaseInOrder();
}

void SegmentLedger::markUnsent(qint64 slot, qint64 nowMs)
{
    Q_UNUSED(nowMs)
    PendingSeg *seg = findBySlot(slot);
    if (!seg)
        return;
    seg->unsent = true;
    // Closed with empty text so no item binds to it and it releases without a row; its audio is
    // freed.
    seg->closed = true;
    if (!seg->text)
        seg->text = QString();
    dropAudio(*seg);
    releaseInOrder();
}

void SegmentLedger::bindTo(PendingSeg &seg, ItemPart part)
{
    log(QStringLiteral("[bind] item_id=") + part.id + QStringLiteral(" → slot=") + num(seg.slot) + QStringLiteral(" (@")
        + num(seg.startMs) + QStringLiteral("ms)"));
    m_slotByItemId.insert(part.id, seg.slot);
    seg.items.push_back(std::move(part));
    // Resetting the text reopens a segment that had completed, e.g. a second item arriving after
    // the first one's transcript.
    seg.text.reset(); // complete again only once the new item is
}

// Segments before `beforeSlot` whose commit was answered without any item will get none now
// that a later segment has one: nothing was heard in them.
void SegmentLedger::settleItemless(qint64 beforeSlot)
{
    for (PendingSeg &seg : m_pending) {
        if (seg.slot >= beforeSlot)
            break;
        // A segment whose commit the binder still holds open may yet get an item and is left
        // alone.
        if (seg.sent && seg.items.empty() && !seg.text && !m_binder.isOpen(seg.slot)) {
            log(QStringLiteral("[bind] slot=") + num(seg.slot) + QStringLiteral(" got no item → released without text"));
            seg.closed = true;
            seg.text = QString();
            dropAudio(seg);
        }
    }
}

void SegmentLedger::announceItem(const QString &itemId)
{
    // Duplicate announcements are ignored; known ids also let complete() recognise items whose
    // segment was released.
    if (m_knownItemIds.contains(itemId))
        return;
    m_knownItemIds.insert(itemId);

    // The binder considers only candidates still pending and not closed.
    const std::optional<qint64> slot = m_binder.placeItem([this](qint64 candidate) {
        const PendingSeg *seg = findBySlot(candidate);
        return seg && !seg->closed;
    });
    if (!slot) {
        log(QStringLiteral("[bind][warn] no local segment to bind for item_id=") + itemId);
        // With no slot the item waits and binds to the next segment marked sent.
        m_waiting.push_back(ItemPart{itemId, std::nullopt});
        return;
    }
    PendingSeg *seg = findBySlot(*slot);
    if (!seg || seg->closed) {
        // Its segment was given up or released already; its text would land under the wrong
        // time anywhere else.
        log(QStringLiteral("[bind][warn] item_id=") + itemId + QStringLiteral(" is for slot=") + num(*slot)
            + QStringLiteral(", which is no longer pending; ignored"));
        return;
    }
    bindTo(*seg, ItemPart{itemId, std::nullopt});
    // An item on this slot settles the earlier sent segments that never got one.
    settleItemless(seg->slot);
    releaseInOrder();
}

bool SegmentLedger::commitWasEmpty()
{
    return m_binder.emptyAnswer().expected;
}

void SegmentLedger::decide(PendingSeg &seg, QString text, qint64 nowMs)
{
    seg.text = std::move(text);
    dropAudio(seg);
    // Once a segment is decided, earlier sent segments still without text are stamped as
    // overtaken, starting their stale countdown.
    noteOvertaken(seg.slot, nowMs);
}

void SegmentLedger::updateText(PendingSeg &seg, qint64 nowMs)
{
    if (seg.text || seg.items.empty())
        return;
    for (const ItemPart &item : seg.items) {
        // Any item still missing its transcript keeps the segment undecided.
        if (!item.transcript)
            return;
    }
    decide(seg, joinedText(seg.items), nowMs);
}

void SegmentLedger::complete(const std::optional<QString> &itemId, const QString &transcript, qint64 nowMs)
{
    if (itemId) {
        const auto bound = m_slotByItemId.constFind(*itemId);
        if (bound != m_slotByItemId.constEnd()) {
            PendingSeg *seg = findBySlot(bound.value());
            if (!seg || seg->closed)
                return;
            for (ItemPart &item : seg->items) {
                if (item.id == *itemId)
                    item.transcript = transcript;
            }
            updateText(*seg, nowMs);
            releaseInOrder();
            return;
        }
        // A transcript for a waiting item is stored on it and takes effect when the item binds.
        for (ItemPart &item : m_waiting) {
            if (item.id == *itemId) {
                item.transcript = transcript;
                return;
            }
        }
    }

    // Unbound and empty: nobody can tell whose it is, so nothing changes.
    if (transcript.isEmpty())
        return;

    if (itemId && m_knownItemIds.contains(*itemId)) {
        // Its segment was already released (given up on, or completed before): handing the
        // text to another segment would put words under the wrong time.
        log(QStringLiteral("[warn] completion for released item_id=") + *itemId + QStringLiteral(" ignored"));
        return;
    }

    PendingSeg *seg = nullptr;
    for (PendingSeg &candidate : m_pending) {
        // Fallback: the first sent segment without text takes the text and is closed, so no later
        // item binds to it.
        if (candidate.sent && !candidate.text) {
            seg = &candidate;
            break;
        }
    }
    if (!seg) {
        log(QStringLiteral("[warn] completion but no segment available to assign"));
        return;
    }
    log(QStringLiteral("[warn] completed without bind → assigning to slot=") + num(seg->slot));
    seg->closed = true;
    decide(*seg, transcript + QLatin1Char('\n'), nowMs);
    releaseInOrder();
}

void SegmentLedger::noteOvertaken(qint64 completedSlot, qint64 nowMs)
{
    for (PendingSeg &seg : m_pending) {
        if (seg.slot >= completedSlot)
            break;
        // Only the first stamp counts, so the stale bound runs from when a segment was first
        // overtaken.
        if (seg.sent && !seg.text && !seg.overtakenAtMs)
            seg.overtakenAtMs = nowMs;
    }
}

void SegmentLedger::forget(PendingSeg &seg)
{
    for (const ItemPart &item : seg.items)
        m_slotByItemId.remove(item.id);
    seg.items.clear();
}

qint64 SegmentLedger::requeueForNewSession()
{
    // The binder restarts and waiting items are dropped; given-up and decided segments stay as
    // they are, and every other one loses its items, sent flag and overtaken stamp so it goes out
    // again.
    m_binder.reset();
    m_waiting.clear();
    qint64 count = 0;
    for (PendingSeg &seg : m_pending) {
        if (seg.text || seg.unsent)
            continue;
        forget(seg);
        seg.sent = false;
        seg.overtakenAtMs.reset();
        // everSent separates resent segments from ones that had never gone out.
        if (seg.everSent)
            ++count;
    }
    return count;
}

std::optional<qint64> SegmentLedger::dropOldestHeld()
{
    for (PendingSeg &seg : m_pending) {
        // The oldest segment holding audio is given up with empty text, so it never blocks later
        // rows.
        if (seg.audio.isEmpty())
            continue;
        const qint64 ms = seg.durMs;
        forget(seg);
        seg.closed = true;
        seg.text = QString();
        dropAudio(seg);
        releaseInOrder();
        return ms;
    }
    return std::nullopt;
}

void SegmentLedger::release(const PendingSeg &seg)
{
    for (const ItemPart &item : seg.items)
        m_slotByItemId.remove(item.id);
    // Empty text releases silently: unsent, itemless, stale or dropped segments produce no row.
    if (seg.text && !seg.text->isEmpty() && m_callbacks.final)
        m_callbacks.final(seg.startMs, seg.startMs + seg.durMs, *seg.text);
}

void SegmentLedger::releaseInOrder()
{
    // Stops at the first undecided segment: with slots 3 and 5 decided and 4 not, only 3 goes out
    // and 5 waits for 4.
    while (!m_pending.empty() && m_pending.front().text) {
        PendingSeg seg = std::move(m_pending.front());
        m_pending.pop_front();
        dropAudio(seg);
        release(seg);
    }
}

void SegmentLedger::releaseStale(qint64 nowMs, qint64 boundMs)
{
    while (!m_pending.empty()) {
        PendingSeg &front = m_pending.front();
        // Only an overtaken front past the bound goes; releaseInOrder() pops it with any decided
        // segments behind it, and the loop checks the new front.
        if (front.text || !front.overtakenAtMs || nowMs - *front.overtakenAtMs < boundMs)
            return;
        log(QStringLiteral("[warn] no transcript for slot=") + num(front.slot) + QStringLiteral(" after ")
            + num(nowMs - *front.overtakenAtMs) + QStringLiteral("ms → released without text"));
        front.closed = true;
        front.text = QString();
        releaseInOrder();
    }
}

std::optional<qint64> SegmentLedger::nextStaleDeadline(qint64 boundMs) const
{
    if (m_pending.empty())
        return std::nullopt;
    const PendingSeg &front = m_pending.front();
    // Releases happen from the front only, so only its deadline matters; nullopt makes the caller
    // stop the stale timer.
    if (front.text || !front.overtakenAtMs)
        return std::nullopt;
    return *front.overtakenAtMs + boundMs;
}

void SegmentLedger::releaseAllCompleted()
{
    while (!m_pending.empty()) {
        PendingSeg seg = std::move(m_pending.front());
        m_pending.pop_front();
        dropAudio(seg);
        // Undecided segments are logged and released without a row.
        if (!seg.text)
            log(QStringLiteral("[finish] no transcript for slot=") + num(seg.slot));
        release(seg);
    }
}

bool SegmentLedger::allSettled() const
{
    for (const PendingSeg &seg : m_pending) {
        if (!seg.text)
            return false;
    }
    return true;
}

} // namespace nolv::realtime
