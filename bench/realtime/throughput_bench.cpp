// Segmentation, Base64 and append-frame building over one hour of speech-like PCM, against a
// plain memcpy of the same bytes in the same run. Prints figures; asserts nothing.
#include "speech_like.h"

#include "realtime/segmenter.h"
#include "realtime/wire_messages.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace nolv::realtime;
using Clock = std::chrono::steady_clock;

namespace {

// 4800 bytes is 2400 samples, which is 100 ms of 24 kHz 16-bit mono audio.
constexpr qint64 kChunkBytes = 4800;
constexpr int kRounds = 3;

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

template<typename F>
double best(F &&run)
{
    // The starting value is larger than any measured time, so the first round always replaces it.
    double fastest = 1e300;
    for (int r = 0; r < kRounds; ++r) {
        const auto start = Clock::now();
        run();
        fastest = std::min(fastest, seconds(Clock::now() - start));
    }
    return fastest;
}

} // namespace

int main()
{
    // 3600 × 24000 × 2 = 172,800,000 bytes, which splits into exactly 36,000 chunks of 4800 bytes.
    const qint64 totalBytes = 3600LL * 24000 * 2; // one hour
    const QByteArray pcm = nolv::bench::speechLikePcm(totalBytes);
    std::vector<QByteArray> chunks;
    chunks.reserve(size_t(totalBytes / kChunkBytes));
    // Chunks are copied into separate arrays before any timing, so splitting the audio is not part
    // of the measured cost.
    for (qint64 at = 0; at < totalBytes; at += kChunkBytes)
        chunks.push_back(QByteArray(pcm.constData() + at, std::min(kChunkBytes, totalBytes - at)));
    const double megabytes = double(totalBytes) / 1e6;

    // Baseline: the same bytes copied chunk by chunk into a buffer already paged in.
    std::vector<char> copy(static_cast<size_t>(totalBytes));
    // Writing to every byte pages in the whole buffer first, so the memcpy baseline does not pay
    // first-touch page faults.
    std::memset(copy.data(), 1, copy.size());
    const double memcpySeconds = best([&] {
        char *out = copy.data();
        for (const QByteArray &chunk : chunks) {
            std::memcpy(out, chunk.constData(), size_t(chunk.size()));
            out += chunk.size();
        }
    });

    qint64 segments = 0, frameBytes = 0;
    // The counters are reset on each call, so the printed segment and frame totals come from the
    // last run, the QString one.
    auto pipeline = [&](bool asQString) {
        segments = 0;
        frameBytes = 0;
        Segmenter segmenter(
            [&](Segmenter::Segment segment) {
                const QByteArray frame = appendFrame(segment.bytes);
                if (asQString) {
                    // What QWebSocket::sendTextMessage takes.
                    const QString text = QString::fromUtf8(frame);
                    // text.size() counts UTF-16 units. For ASCII frame text, this equals the byte
                    // count of the UTF-8 frame.
                    frameBytes += text.size();
                } else {
                    frameBytes += frame.size();
                }
                ++segments;
            },
            {});
        for (const QByteArray &chunk : chunks)
            segmenter.addChunk(chunk);
        segmenter.flush();
    };
    const double segmentOnlySeconds = best([&] {
        // This run builds no frames and does not call flush. It only adds segment byte counts to
        // frameBytes, which the later pipeline runs reset.
        Segmenter segmenter([&](Segmenter::Segment segment) { frameBytes += segment.bytes.size(); }, {});
        for (const QByteArray &chunk : chunks)
            segmenter.addChunk(chunk);
    });
    const double pipelineSeconds = best([&] { pipeline(false); });
    const double withQStringSeconds = best([&] { pipeline(true); });

    std::printf("one hour of speech-like PCM: %.1f MB in %zu chunks of %lld bytes; %lld segments, %.1f MB of append frames\n",
                megabytes, chunks.size(), static_cast<long long>(kChunkBytes), static_cast<long long>(segments),
                double(frameBytes) / 1e6);
    std::printf("best of %d rounds, one core:\n", kRounds);
    auto line = [&](const char *what, double s) {
        // The last column is memcpy time divided by this step's time: 0.050 x means the step took
        // 20 times as long as the memcpy baseline.
        std::printf("  %-44s %8.1f ms %9.1f MB/s  %6.3f x memcpy\n", what, s * 1e3, megabytes / s, memcpySeconds / s);
    };
    line("memcpy of the same bytes", memcpySeconds);
    line("segmentation only", segmentOnlySeconds);
    line("segmentation + Base64 + append frame", pipelineSeconds);
    line("... + QString for the socket's text API", withQStringSeconds);
    return 0;
}
