#pragma once

#include <QtGlobal>

#include <algorithm>
#include <chrono>

namespace nolv::realtime {

using namespace std::chrono_literals;

// Every bounded wait of the realtime client. The defaults are the product's values; tests
// shorten them instead of sleeping.
struct RealtimeTimings
{
    // connect(), and each attempt to open a new session after a drop: the first session event
    // must arrive within this time.
    std::chrono::milliseconds connectTimeout = 15s;
    // finishAndClose(): wait for the uploader to drain its closed queue.
    std::chrono::milliseconds finishUploaderWait = 1200ms;
    // finishAndClose(): the whole wait for the uploader and the outstanding completions.
    std::chrono::milliseconds finishCompletionWait = 3s;
    // dispose(): wait for the uploader to drain its closed queue.
    std::chrono::milliseconds disposeUploaderWait = 500ms;
    // Pause before the socket is closed, so the last frames leave.
    std::chrono::milliseconds closeGrace = 50ms;
    // Wait for the peer's close frame before the socket is dropped.
    std::chrono::milliseconds closeHandshakeWait = 1s;
    // A segment without text that a later segment has overtaken (the later one has its text)
    // is released without a row after this long. Completions that merely arrive out of order
    // trail their neighbours by well under a second; a completion still missing after four
    // seconds is empty, lost, or belongs to audio the service never received, and holding it
    // longer only delays every later row on screen.
    std::chrono::milliseconds staleSegmentRelease = 4s;
    // After the service drops a session, new ones are tried after 1, 2, 4 … s, never more than
    // 30 s apart: quick after a blip, and gentle with a service that is down.
    std::chrono::milliseconds reconnectFirstDelay = 1s;
    std::chrono::milliseconds reconnectMaxDelay = 30s;
    // Audio kept for segments still waiting for their transcript (so that it can be sent again
    // on a new session). Ten minutes hold about 29 MB; beyond that the oldest is given up.
    std::chrono::milliseconds maxHeldAudio = 10min;
};

// The wait before try number `attempt` (from 1) to open a new session.
inline std::chrono::milliseconds reconnectDelay(qint64 attempt, const RealtimeTimings &timings)
{
    std::chrono::milliseconds delay = timings.reconnectFirstDelay;
    for (qint64 i = 1; i < attempt && delay < timings.reconnectMaxDelay; ++i)
        delay *= 2;
    return std::min(delay, timings.reconnectMaxDelay);
}

} // namespace nolv::realtime
