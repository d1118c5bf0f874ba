/*
 * Generates a repeatable mono 16-bit PCM WAV recording in which two sine tones take turns,
 * separated by faint noise, and returns the timeline of turns it wrote. A single seeded
 * QRandomGenerator first draws the turns and then supplies the noise samples, so one seed
 * reproduces both the timeline and the audio. Samples are rendered one second at a time into a
 * reused buffer. A cursor moves forward through the turns as the frame position advances.
 * wavHeader builds the 44-byte header that precedes the data.
 */
#include "two_voices.h"

#include <QFile>
#include <QRandomGenerator>
#include <QtEndian>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace nolv::test {
namespace {

// Frames per second, and also the buffer size, so each write covers one second of audio.
constexpr int kRate = 24000;
constexpr double kAmplitude = 6000;
constexpr int kNoise = 30;
// Length of the linear ramp at each edge of a turn: 240 frames at 24 kHz.
constexpr qint64 kFadeFrames = kRate / 100; // 10 ms

void append16(QByteArray &bytes, quint16 value)
{
    // Little-endian, low byte first, as RIFF requires.
    bytes.append(char(value & 0xff)).append(char(value >> 8));
}

void append32(QByteArray &bytes, quint32 value)
{
    append16(bytes, quint16(value & 0xffff));
    append16(bytes, quint16(value >> 16));
}

} // namespace

QString TwoVoices::textOf(int voice)
{
    return QStringLiteral("tone %1").arg(pitchHz[voice]);
}

QByteArray wavHeader(quint32 dataBytes, int sampleRate)
{
    QByteArray header("RIFF");
    // The RIFF size excludes its own 8-byte prefix: 36 more header bytes plus the data, for a
    // 44-byte header.
    append32(header, dataBytes + 36);
    header += "WAVEfmt ";
    append32(header, 16);
    append16(header, 1);
    append16(header, 1);
    append32(header, quint32(sampleRate));
    // Byte rate is rate × 2 bytes per mono 16-bit frame, then block align 2 and 16 bits per
    // sample.
    append32(header, quint32(sampleRate * 2));
    append16(header, 2);
    append16(header, 16);
    header += "data";
    append32(header, dataBytes);
    return header;
}

TwoVoices writeTwoVoiceWav(const QString &path, qint64 durationMs, quint32 seed)
{
    QRandomGenerator random(seed);
    TwoVoices recording;
    recording.durationMs = durationMs;
    // The first turn starts at 500 ms. Each turn lasts 3000–12000 ms, since bounded(9001) gives
    // 0..9000, and gaps last 400–1200 ms. The voices alternate 0, 1, 0, and so on.
    qint64 at = 500;
    int voice = 0;
    for (;;) {
        const qint64 length = 3000 + random.bounded(9001);
        // Stops at the first turn that would end within 300 ms of the end, so a short duration can
        // produce no turns at all.
        if (at + length > durationMs - 300)
            break;
        recording.turns.append({at, at + length, voice});
        at += length + 400 + random.bounded(801);
        voice = 1 - voice;
    }

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the test recording");
    // For example, 2000 ms gives 48000 frames and 96000 data bytes.
    const qint64 frames = durationMs * kRate / 1000;
    file.write(wavHeader(quint32(frames * 2)));
    std::vector<qint16> second(kRate);
    qsizetype turn = 0;
    for (qint64 start = 0; start < frames; start += kRate) {
        const qint64 count = std::min<qint64>(kRate, frames - start);
        for (qint64 i = 0; i < count; ++i) {
            const qint64 frame = start + i;
            const qint64 ms = frame * 1000 / kRate;
            // Turns are in time order and frames only increase, so the cursor never has to move
            // back.
            while (turn < recording.turns.size() && recording.turns[turn].endMs <= ms)
                ++turn;
            // Noise in [-30, 30] is drawn for every frame, even inside a turn, so the random
            // sequence does not depend on where the turns fall.
            double sample = random.bounded(2 * kNoise + 1) - kNoise;
            if (turn < recording.turns.size() && recording.turns[turn].startMs <= ms) {
                const Turn &t = recording.turns[turn];
                // Frame distances from the turn's start and to its end. The fade is the smaller of
                // the two divided by 240 and capped at 1, so 120 frames in gives 0.5.
                const qint64 fromStart = frame - t.startMs * kRate / 1000;
                const qint64 toEnd = t.endMs * kRate / 1000 - frame;
                const double fade = std::min({1.0, double(fromStart) / kFadeFrames, double(toEnd) / kFadeFrames});
                sample = kAmplitude * fade * std::sin(2 * std::numbers::pi * TwoVoices::pitchHz[t.voice] * double(frame) / kRate);
            }
            // Converted to little-endian so the buffer's bytes can be written unchanged.
            second[size_t(i)] = qToLittleEndian(qint16(std::lround(sample)));
        }
        const qint64 bytes = count * 2;
        // Only the filled part of a final partial second is written. A short write throws.
        if (file.write(reinterpret_cast<const char *>(second.data()), bytes) != bytes)
            throw std::runtime_error("cannot write the test recording");
    }
    return recording;
}

} // namespace nolv::test
