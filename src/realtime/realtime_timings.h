#pragma once

#include <chrono>

namespace nolv::realtime {

using namespace std::chrono_literals;

// Every bounded wait of the realtime client. The defaults are the product's values; tests
// shorten them instead of sleeping.
struct RealtimeTimings
{
    // connect(): the first session event must arrive within this time.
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
};

} // namespace nolv::realtime
