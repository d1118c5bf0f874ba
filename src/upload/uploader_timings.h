#pragma once

#include <chrono>

namespace nolv::upload {

// The upload queue's waits. Tests shorten them; the application keeps these values.
struct UploaderTimings
{
    // A pass whose entry cannot run because nobody, or another user, is signed in waits this
    // long before it ends and the next pass looks again.
    std::chrono::milliseconds signInWait{2000};
    // After the n-th failed upload attempt the queue pauses n times this long (2, 4, ... 10 s).
    std::chrono::milliseconds backoffPerAttempt{2000};
};

} // namespace nolv::upload
