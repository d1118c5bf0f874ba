// libFuzzer target: the service's frames as the realtime client reads them, mixed with the
// client's own steps (segments registered, dropped by the uploader, given up on). Whatever
// arrives, nothing crashes and the ordering promises hold: finals leave in slot order, each
// with text ending in "\n", and the item map only names pending segments.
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

void checkMap(const SegmentLedger &ledger)
{
    const auto &map = ledger.segmentsByItemId();
    require(qsizetype(map.size()) <= qsizetype(ledger.pending().size()));
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        bool found = false;
        for (const PendingSeg &seg : ledger.pending())
            found = found || (seg.slot == it.value() && seg.itemId == it.key());
        require(found);
    }
    qint64 previous = -1;
    for (const PendingSeg &seg : ledger.pending()) {
        require(seg.slot > previous);
        previous = seg.slot;
    }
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

    auto registerOne = [&] {
        ledger.registerSegment(nextSlot++, cursor, 500);
        cursor += 500;
    };
    for (int i = 0; i < 3; ++i)
        registerOne();

    // Records are separated by 0x1e; a record's first byte chooses what it is.
    const auto *cursorByte = reinterpret_cast<const char *>(data);
    const char *end = cursorByte + size;
    while (cursorByte < end) {
        const char *stop = static_cast<const char *>(std::memchr(cursorByte, 0x1e, size_t(end - cursorByte)));
        if (!stop)
            stop = end;
        if (stop > cursorByte) {
            const unsigned char kind = static_cast<unsigned char>(*cursorByte);
            const QByteArray body(cursorByte + 1, stop - cursorByte - 1);
            switch (kind % 8) {
            case 0:
                registerOne();
                break;
            case 1:
                if (nextSlot > 0)
                    ledger.markUnsent(kind % nextSlot, now);
                break;
            case 2:
                now += kind * 37;
                ledger.releaseStale(now, 4000);
                break;
            case 3:
                events.handleBinaryFrame(body);
                break;
            default:
                events.handleTextFrame(QString::fromUtf8(body));
                break;
            }
            checkMap(ledger);
        }
        cursorByte = stop + 1;
    }
    ledger.releaseAllCompleted();
    require(ledger.pending().empty());
    return 0;
}
