#pragma once

#include <chrono>

namespace nolv::session {

using namespace std::chrono_literals;

// Every timed step of a live session. The defaults are the product's; tests shorten them.
struct SessionTimings
{
    // Partial text reaches the screen at most once per this interval.
    std::chrono::milliseconds partialFlush = 50ms;
    // Stop's two fixed pauses (after telling the worker, after stopping the capture).
    std::chrono::milliseconds stopPause = 120ms;
    // Start: the worker's thread must hand over its port within this time.
    std::chrono::milliseconds workerInitWait = 10s;
    // Start: the realtime session must be ready within this time. The client gives up by
    // itself after 15 s and reports it (which ends Start at once); this only backs that up.
    std::chrono::milliseconds sessionReadyWait = 25s;
    // Stop: how long the worker may take to finish its session (its client waits about 4 s
    // for the last completions, then closes) before the transcript is saved without it.
    std::chrono::milliseconds closedWait = 7s;
    // How often the elapsed time on screen moves.
    std::chrono::milliseconds elapsedTick = 500ms;
};

} // namespace nolv::session
