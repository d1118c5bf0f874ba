#pragma once

#include <QString>

#include <chrono>

namespace nolv::env {
struct Settings;
}

namespace nolv::retranscribe {

// How the re-transcriber treats recordings; tests shorten these.
struct RetranscriberOptions
{
    // A recording longer than this is sent as consecutive pieces of at most this length
    // (NOLV_RETRANSCRIBE_PIECE_SECONDS).
    qint64 pieceLimitMs = 600000;
    // The service takes files of 25 MB at most: a recording file larger than this is sent as
    // pieces too, however short (a 24 kHz WAV passes it after about 8 minutes).
    qint64 maxFileBytes = 24000000;
    // Pieces and reference clips are mono MP3 at this rate.
    int pieceBitrateKbps = 48;
    std::chrono::milliseconds requestInactivityTimeout{std::chrono::minutes(10)};
    // Where recordings are downloaded to; empty means the system's temporary directory.
    QString temporaryDirectory;

    static RetranscriberOptions fromSettings(const env::Settings &settings);
};

} // namespace nolv::retranscribe
