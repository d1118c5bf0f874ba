#pragma once

#include "realtime/segment_ledger.h"
#include "realtime/text_form.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace nolv::realtime {

// Reads the service's events, one frame at a time: logs them, completes the session handshake,
// hands item announcements, empty commit answers and completions to the ledger, and passes
// deltas on. A frame that is not a JSON
// object is ignored with one warning; nothing in a frame can stop the session.
class InboundEvents
{
public:
    struct Callbacks
    {
        std::function<void(const QString &)> log;
        std::function<void()> sessionEvent;
        std::function<void(const QString &)> partial;
        // The whole "error" event, in its text form. The empty answer that follows the
        // service's own commit of the same audio is expected and only logged.
        std::function<void(const QString &)> serviceError;
        // The service announced an item: the session is doing its work.
        std::function<void()> itemAnnounced;
    };

    // Deeper frames are not parsed (the service's events nest three or four levels).
    static constexpr int kMaxDepth = 64;

    InboundEvents(SegmentLedger &ledger, Callbacks callbacks, std::function<qint64()> nowMs);

    void handleTextFrame(const QString &text);
    // Decoded as UTF-8, malformed sequences replaced.
    void handleBinaryFrame(const QByteArray &bytes);
    void handleUtf8(const QByteArray &utf8);

private:
    void handleEvent(const Json &event);
    void log(const QString &line) const;

    SegmentLedger &m_ledger;
    Callbacks m_callbacks;
    std::function<qint64()> m_nowMs;
};

} // namespace nolv::realtime
