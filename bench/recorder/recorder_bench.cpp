// What keeping the WAV header valid costs: ten minutes of 100 ms chunks recorded with the
// header rewritten every second (the default), after every chunk, and only at stop, in the
// median of several rounds. Prints figures; asserts nothing.
#include "capture/stream.h"
#include "recorder/pcm_wav_recorder.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using nolv::recorder::PcmWavRecorder;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kChunks = 6000; // 10 minutes of 100 ms
constexpr int kRounds = 7;

// Microseconds per chunk, the median of the rounds.
double recordOnce(const QString &directory, quint32 refreshBytes)
{
    std::vector<double> rounds;
    const QByteArray chunk(4800, '\x5a');
    for (int round = 0; round < kRounds; ++round) {
        nolv::capture::StreamController<QByteArray> pcm;
        PcmWavRecorder recorder(24000, 1, 16);
        recorder.setDirectory(directory);
        recorder.setHeaderRefreshBytes(refreshBytes);
        const QString path = QCoro::waitFor(recorder.start(pcm.stream()));
        const auto begin = Clock::now();
        for (int i = 0; i < kChunks; ++i)
            pcm.add(chunk);
        const auto end = Clock::now();
        QCoro::waitFor(recorder.stop());
        QFile::remove(path);
        rounds.push_back(std::chrono::duration<double, std::micro>(end - begin).count() / kChunks);
    }
    std::nth_element(rounds.begin(), rounds.begin() + kRounds / 2, rounds.end());
    return rounds[kRounds / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir directory(argc > 1 ? QString::fromLocal8Bit(argv[1]) + QStringLiteral("/recorder_bench-XXXXXX") : QString());
    qputenv("QT_LOGGING_RULES", "nolv.recorder.info=false");
    const double never = recordOnce(directory.path(), 0xFFFFFFFFu);
    const double everySecond = recordOnce(directory.path(), PcmWavRecorder::defaultHeaderRefreshBytes);
    const double everyChunk = recordOnce(directory.path(), 4800);
    std::printf("recorder: 100 ms chunk written in %.2f µs with the header only at stop\n", never);
    std::printf("recorder: %.2f µs with the header rewritten every second (default): +%.2f µs a second of audio\n", everySecond,
                (everySecond - never) * 10);
    std::printf("recorder: %.2f µs with the header rewritten after every chunk: one rewrite costs about %.2f µs\n", everyChunk,
                everyChunk - never);
    return 0;
}
