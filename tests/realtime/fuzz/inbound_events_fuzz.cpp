// libFuzzer target: the service's frames as the realtime client reads them, mixed with the
// client's own steps (segments registered, sent, dropped by the uploader, given up on, sent
// again on a new session, dropped for memory). Whatever arrives, nothing crashes and the
// ordering promises hold: finals leave in slot order, each with text ending in "\n"; the item
// map names exactly the items of pending segments; the kept audio is counted right.
#include "realtime/inbound_events.h"
#include "realtime/segment_ledger.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace nolv::realtime;

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

void checkLedger(const SegmentLedger &ledger)
{
    const auto &map = ledger.segmentsByItemId();
    qsizetype items = 0;
    qint64 heldMs = 0;
    qint64 previous = -1;
    for (const PendingSeg &seg : ledger.pending()) {
        require(seg.slot > previous);
        previous = seg.slot;
        for (const ItemPart &item : seg.items) {
            require(map.value(item.id, -1) == seg.slot);
            ++items;
        }
        if (!seg.audio.isEmpty()) {
            require(!seg.text);
            heldMs += seg.durMs;
        }
    }
    require(map.size() == items);
    require(ledger.heldAudioMs() == heldMs);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    qint64 now = 0;
    qint64 lastFinalStart = -1;
    qint64 nextSlot = 0;
    qint64 cursor = 0;

    SegmentLedger ledger{SegmentLedger::Callbacks{
        [](const QString &) {},
        [&](qint64 startMs, qint64 endMs, const QString &text) {
            require(startMs > lastFinalStart);
            require(endMs >= startMs);
            require(text.endsWith(QLatin1Char('\n')) && text.size() > 1);
            lastFinalStart = startMs;
        },
    }};
    InboundEvents events{ledger,
                         InboundEvents::Callbacks{
                             [](const QString &) {},
                             [] {},
                             [](const QString &delta) { require(!delta.isEmpty()); },
                             [](const QString &) {},
                         },
                         [&] { return now; }};

    const QByteArray audio(16, '\x01');
    auto registerOne = [&] {
        ledger.registerSegment(nextSlot++, cursor, 500, audio);
        cursor += 500;
    };
    for (int i = 0; i < 3; ++i) {
        registerOne();
        ledger.markSent(i, now);
    }

    // Records are separated by 0x1e; a record's first byte chooses what it is (modulo 16):
    // 0 a new segment, 1 one never sent, 2 and 10 time passes, 3 a binary frame, 11 the next
    // segment is sent, 12 a new session, 13 the oldest kept audio is dropped, else a text frame.
    const auto *cursorByte = reinterpret_cast<const char *>(data);
    const char *end = cursorByte + size;
    while (cursorByte < end) {
        const char *stop = static_cast<const char *>(std::memchr(cursorByte, 0x1e, size_t(end - cursorByte)));
        if (!stop)
            stop = end;
        if (stop > cursorByte) {
            const unsigned char kind = static_cast<unsigned char>(*cursorByte);
            const QByteArray body(cursorByte + 1, stop - cursorByte - 1);
            switch (kind % 16) {
            case 0:
                registerOne();
                break;
            case 1:
                if (nextSlot > 0)
                    ledger.markUnsent(kind % nextSlot, now);
                break;
            case 2:
            case 10:
                now += kind * 37;
                ledger.releaseStale(now, 4000);
                break;
            case 3:
                events.handleBinaryFrame(body);
                break;
            case 11:
                if (const PendingSeg *next = ledger.nextToSend())
                    ledger.markSent(next->slot, now);
                break;
            case 12:
                ledger.requeueForNewSession();
                break;
            case 13:
                ledger.dropOldestHeld();
                break;
            default:
                events.handleTextFrame(QString::fromUtf8(body));
                break;
            }
            checkLedger(ledger);
        }
        cursorByte = stop + 1;
    }
    ledger.releaseAllCompleted();
    require(ledger.pending().empty());
    require(ledger.heldAudioMs() == 0);
    return 0;
}
