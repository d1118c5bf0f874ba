/*
 * Builds the re-transcriber's options from the settings: only the piece length is taken from them,
 * converted from seconds to milliseconds, and every other field keeps its default.
 */
#include "retranscribe/retranscriber_options.h"

#include "env/settings.h"

namespace nolv::retranscribe {

RetranscriberOptions RetranscriberOptions::fromSettings(const env::Settings &settings)
{
    RetranscriberOptions options;
    // Widened to 64 bits before multiplying, so a large number of seconds cannot overflow an int;
    // 600 seconds gives 600000 ms.
    options.pieceLimitMs = qint64(settings.retranscribePieceSeconds) * 1000;
    return options;
}

} // namespace nolv::retranscribe
