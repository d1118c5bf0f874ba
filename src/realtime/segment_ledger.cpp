#include "realtime/segment_ledger.h"

namespace nolv::realtime {

namespace {
QString num(qint64 value)
{
    return QString::number(value);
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
    m_seenItemIds.clear();
}

void SegmentLedger::registerSegment(qint64 slot, qint64 startMs, qint64 durMs)
{
    m_pending.push_back(PendingSeg{slot, startMs, durMs, std::nullopt, std::nullopt, false, std::nullopt});
}

PendingSeg *SegmentLedger::findBySlot(qint64 slot)
{
    for (PendingSeg &seg : m_pending) {
        if (seg.slot == slot)
            return &seg;
    }
    return nullptr;
}

void SegmentLedger::markUnsent(qint64 slot, qint64 nowMs)
{
    Q_UNUSED(nowMs)
    PendingSeg *seg = findBySlot(slot);
    if (!seg)
        return;
    seg->unsent = true;
    if (!seg->text)
        seg->text = QString();
    releaseInOrder();
}

void SegmentLedger::bind(const QString &itemId)
{
    // The service may announce one item more than once (older and newer event names); an item
    // binds once, to the segment that was oldest when it was first announced.
    if (m_seenItemIds.contains(itemId))
        return;
    m_seenItemIds.insert(itemId);

    for (PendingSeg &seg : m_pending) {
        if (seg.itemId || seg.unsent)
            continue;
        seg.itemId = itemId;
        m_slotByItemId.insert(itemId, seg.slot);
        log(QStringLiteral("[bind] item_id=") + itemId + QStringLiteral(" → slot=") + num(seg.slot)
            + QStringLiteral(" (@") + num(seg.startMs) + QStringLiteral("ms)"));
        return;
    }
    log(QStringLiteral("[bind][warn] no local segment to bind for item_id=") + itemId);
}

void SegmentLedger::complete(const std::optional<QString> &itemId, const QString &transcript, qint64 nowMs)
{
    PendingSeg *seg = nullptr;
    if (itemId) {
        const auto bound = m_slotByItemId.constFind(*itemId);
        if (bound != m_slotByItemId.constEnd())
            seg = findBySlot(bound.value());
    }

    if (transcript.isEmpty()) {
        // The service heard nothing in this item: its segment is done, without a row.
        if (seg && !seg->text) {
            seg->text = QString();
            noteOvertaken(seg->slot, nowMs);
            releaseInOrder();
        }
        return;
    }

    if (!seg && itemId && m_seenItemIds.contains(*itemId)) {
        // Its segment was already released (given up on, or completed before): handing the
        // text to another segment would put words under the wrong time.
        log(QStringLiteral("[warn] completion for released item_id=") + *itemId + QStringLiteral(" ignored"));
        return;
    }

    if (!seg) {
        for (PendingSeg &candidate : m_pending) {
            if (!candidate.text) {
                seg = &candidate;
                break;
            }
        }
        if (seg)
            log(QStringLiteral("[warn] completed without bind → assigning to slot=") + num(seg->slot));
    }
    if (!seg) {
        log(QStringLiteral("[warn] completion but no segment available to assign"));
        return;
    }

    seg->text = transcript + QLatin1Char('\n');
    noteOvertaken(seg->slot, nowMs);
    releaseInOrder();
}

void SegmentLedger::noteOvertaken(qint64 completedSlot, qint64 nowMs)
{
    for (PendingSeg &seg : m_pending) {
        if (seg.slot >= completedSlot)
            break;
        if (!seg.text && !seg.overtakenAtMs)
            seg.overtakenAtMs = nowMs;
    }
}

void SegmentLedger::release(const PendingSeg &seg)
{
    if (seg.itemId)
        m_slotByItemId.remove(*seg.itemId);
    if (seg.text && !seg.text->isEmpty() && m_callbacks.final)
        m_callbacks.final(seg.startMs, seg.startMs + seg.durMs, *seg.text);
}

void SegmentLedger::releaseInOrder()
{
    while (!m_pending.empty() && m_pending.front().text) {
        const PendingSeg seg = std::move(m_pending.front());
        m_pending.pop_front();
        release(seg);
    }
}

void SegmentLedger::releaseStale(qint64 nowMs, qint64 boundMs)
{
    while (!m_pending.empty()) {
        PendingSeg &front = m_pending.front();
        if (front.text || !front.overtakenAtMs || nowMs - *front.overtakenAtMs < boundMs)
            return;
        log(QStringLiteral("[warn] no transcript for slot=") + num(front.slot) + QStringLiteral(" after ")
            + num(nowMs - *front.overtakenAtMs) + QStringLiteral("ms → released without text"));
        front.text = QString();
        releaseInOrder();
    }
}

std::optional<qint64> SegmentLedger::nextStaleDeadline(qint64 boundMs) const
{
    if (m_pending.empty())
        return std::nullopt;
    const PendingSeg &front = m_pending.front();
    if (front.text || !front.overtakenAtMs)
        return std::nullopt;
    return *front.overtakenAtMs + boundMs;
}

void SegmentLedger::releaseAllCompleted()
{
    while (!m_pending.empty()) {
        const PendingSeg seg = std::move(m_pending.front());
        m_pending.pop_front();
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
