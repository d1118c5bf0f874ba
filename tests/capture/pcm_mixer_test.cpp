// The capture's mixer and limiter, fed by hand: no audio server involved.

#include "capture/pulse/pcm_mixer.h"
#include "capture/pulse/peak_limiter.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using nolv::capture::pulse::PcmMixer;
using nolv::capture::pulse::PeakLimiter;

namespace {

constexpr int rate = 24000;
constexpr int chunkFrames = 2400;
constexpr int lagFrames = rate;          // one second
constexpr int releaseFrames = rate / 4;

PcmMixer monoMixer()
{
    return PcmMixer(1, chunkFrames, lagFrames, releaseFrames);
}

// Mono samples of the whole output so far.
struct Output
{
    std::deque<QByteArray> chunks;
    std::vector<qint16> samples;

    void take(PcmMixer &mixer)
    {
        mixer.takeChunks(chunks);
        for (; !chunks.empty(); chunks.pop_front()) {
            EXPECT_EQ(chunks.front().size(), 4800);
            for (int i = 0; i + 1 < chunks.front().size(); i += 2)
                samples.push_back(qFromLittleEndian<qint16>(chunks.front().constData() + i));
        }
    }
};

// Feeds `frames` frames of a stereo stream in pieces of irregular size, like a server does.
// Each frame's value comes from `valueAt(frame index in that stream)`.
template<typename Value>
void feed(PcmMixer &mixer, std::uint32_t input, qint64 &streamFrame, qint64 frames, Value valueAt)
{
    static const int pieces[] = {480, 1211, 2400, 7, 3333, 960};
    std::vector<float> stereo;
    for (int piece = 0; frames > 0; ++piece) {
        const qint64 n = std::min<qint64>(frames, pieces[piece % 6]);
        stereo.resize(std::size_t(2 * n));
        for (qint64 i = 0; i < n; ++i)
            stereo[std::size_t(2 * i)] = stereo[std::size_t(2 * i + 1)] = valueAt(streamFrame + i);
        mixer.append(input, stereo.data(), n, 2);
        streamFrame += n;
        frames -= n;
    }
}

float sine(qint64 frame, double hz, double amplitude)
{
    return float(amplitude * std::sin(2.0 * std::numbers::pi * hz * double(frame) / rate));
}

qint16 expected(float value)
{
    return qint16(std::lrint(value * 32767.0f));
}

TEST(PcmMixerTest, OneInputComesOutSampleForSampleWhateverItsBacklog)
{
    auto mixer = monoMixer();
    Output out;
    qint64 fed = 0;
    const auto tone = [](qint64 frame) { return sine(frame, 437.0, 0.4); };
    // Steady pieces; then 30 s at once (a stalled reader catching up); then a pause, in which
    // nothing arrives; then more.
    feed(mixer, 7, fed, rate / 2, tone);
    out.take(mixer);
    feed(mixer, 7, fed, 30 * rate, tone);
    out.take(mixer);
    feed(mixer, 7, fed, rate + 1234, tone);
    out.take(mixer);

    ASSERT_EQ(qint64(out.samples.size()), fed / chunkFrames * chunkFrames);
    for (std::size_t i = 0; i < out.samples.size(); ++i)
        ASSERT_EQ(out.samples[i], expected(tone(qint64(i)))) << "frame " << i;
    EXPECT_EQ(mixer.partialFrames(), fed % chunkFrames); // the rest waits for a whole chunk
}

TEST(PcmMixerTest, StereoIsMixedDownToItsMeanAndHolesAreSilenceInPlace)
{
    auto mixer = monoMixer();
    Output out;
    const float frames[] = {0.5f, 0.1f, -0.25f, -0.25f};
    mixer.append(1, frames, 2, 2);
    mixer.appendSilence(1, 3);
    std::vector<float> rest(std::size_t(2 * (chunkFrames - 5)), 0.2f);
    mixer.append(1, rest.data(), chunkFrames - 5, 2);
    out.take(mixer);
    ASSERT_EQ(out.samples.size(), std::size_t(chunkFrames));
    EXPECT_EQ(out.samples[0], expected(0.3f));
    EXPECT_EQ(out.samples[1], expected(-0.25f));
    EXPECT_EQ(out.samples[2], 0);
    EXPECT_EQ(out.samples[4], 0);
    EXPECT_EQ(out.samples[5], expected(0.2f));
}

// Two inputs of steady, distinct levels: each output frame tells which inputs it holds.
struct Levels
{
    static constexpr float a = 0.01f, b = 0.02f;
    qint64 onlyA = 0, onlyB = 0, both = 0, none = 0;

    explicit Levels(const std::vector<qint16> &samples)
    {
        for (auto s : samples) {
            if (std::abs(s - expected(a)) <= 2)
                ++onlyA;
            else if (std::abs(s - expected(b)) <= 2)
                ++onlyB;
            else if (std::abs(s - expected(a + b)) <= 2)
                ++both;
            else
                ++none;
        }
    }

    // Every delivered frame of both inputs is in the mix exactly once, and nothing else is:
    // no silence was inserted. The last `tail` frames wait for a whole chunk.
    void expectEveryFrameOnce(qint64 fedA, qint64 fedB, qint64 tail) const
    {
        EXPECT_EQ(none, 0);
        EXPECT_LE(onlyA + both, fedA);
        EXPECT_GE(onlyA + both, fedA - tail);
        EXPECT_LE(onlyB + both, fedB);
        EXPECT_GE(onlyB + both, fedB - tail);
    }
};

TEST(PcmMixerTest, AnInputThatRunsDryHoldsTheMixBackOnlyBrieflyAndComesBackWithoutGaps)
{
    auto mixer = monoMixer();
    Output out;
    qint64 fedA = 0, fedB = 0;
    const auto levelA = [](qint64) { return Levels::a; };
    const auto levelB = [](qint64) { return Levels::b; };

    // Both play for 2 s, in step.
    for (int step = 0; step < 20; ++step) {
        feed(mixer, 1, fedA, rate / 10, levelA);
        feed(mixer, 2, fedB, rate / 10, levelB);
        out.take(mixer);
    }
    // B pauses while A plays 5 s more: the mix waits for B at most `lagFrames`, then goes on.
    for (int step = 0; step < 50; ++step) {
        feed(mixer, 1, fedA, rate / 10, levelA);
        out.take(mixer);
    }
    EXPECT_GE(qint64(out.samples.size()) + mixer.partialFrames(), fedA - lagFrames - rate / 10);
    // B comes back for 2 s and then both stop.
    for (int step = 0; step < 20; ++step) {
        feed(mixer, 1, fedA, rate / 10, levelA);
        feed(mixer, 2, fedB, rate / 10, levelB);
        out.take(mixer);
    }
    mixer.finish(1);
    mixer.finish(2);
    out.take(mixer);

    Levels(out.samples).expectEveryFrameOnce(fedA, fedB, mixer.partialFrames());
    // The timeline is A's; B sticks out at most by the piece it joined with.
    EXPECT_LE(qint64(out.samples.size()) + mixer.partialFrames(), fedA + rate / 10);
}

TEST(PcmMixerTest, ClockDriftBetweenInputsNeverCutsEitherInput)
{
    // B's sink runs 2000 ppm faster than A's for a quarter of an hour (as far as 100 ppm goes
    // in five hours): B gets further and further ahead, beyond the lag the mix waits for.
    auto mixer = monoMixer();
    Output out;
    qint64 fedA = 0, fedB = 0;
    double dueB = 0;
    const auto levelA = [](qint64) { return Levels::a; };
    const auto levelB = [](qint64) { return Levels::b; };
    for (int step = 0; step < 15 * 60 * 10; ++step) {
        feed(mixer, 1, fedA, rate / 10, levelA);
        dueB += rate / 10 * 1.002;
        feed(mixer, 2, fedB, qint64(dueB) - fedB, levelB);
        out.take(mixer);
    }
    mixer.finish(1);
    mixer.finish(2);
    out.take(mixer);

    Levels(out.samples).expectEveryFrameOnce(fedA, fedB, mixer.partialFrames());
    // The timeline is as long as the faster input, plus at most the catch-ups of the slower.
    EXPECT_LE(qint64(out.samples.size()), fedB + 2 * lagFrames);
}

TEST(PcmMixerTest, LoudMixesStayBelowFullScaleAndQuietOnesPassUnchanged)
{
    struct Case
    {
        const char *name;
        double amplitudeA, amplitudeB;
        bool untouched;
    };
    const Case cases[] = {
        {"two -6 dBFS tones", 0.5, 0.5, false},
        {"two full-scale tones", 1.0, 1.0, false},
        {"an overdriven input", 3.0, 0.0, false},
        {"quiet tones", 0.3, 0.3, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto mixer = monoMixer();
        Output out;
        qint64 fedA = 0, fedB = 0;
        const auto toneA = [&](qint64 frame) { return sine(frame, 440.0, c.amplitudeA); };
        const auto toneB = [&](qint64 frame) { return sine(frame, 1500.0, c.amplitudeB); };
        // Pieces of one chunk each, in step: the two tones line up sample for sample.
        for (int step = 0; step < 30; ++step) {
            const qint64 piece = chunkFrames;
            std::vector<float> a, b;
            for (qint64 i = 0; i < piece; ++i) {
                a.push_back(toneA(fedA + i));
                b.push_back(toneB(fedB + i));
            }
            mixer.append(1, a.data(), piece, 1);
            mixer.append(2, b.data(), piece, 1);
            fedA += piece;
            fedB += piece;
            out.take(mixer);
        }
        ASSERT_GE(out.samples.size(), std::size_t(2 * rate));
        int clipped = 0, peak = 0, changed = 0;
        for (std::size_t i = 0; i < out.samples.size(); ++i) {
            const int s = std::abs(int(out.samples[i]));
            clipped += s >= 32767;
            peak = std::max(peak, s);
            changed += std::abs(out.samples[i] - expected(toneA(qint64(i)) + toneB(qint64(i)))) > 1;
        }
        EXPECT_EQ(clipped, 0);
        EXPECT_LE(peak, int(PeakLimiter::defaultCeiling * 32767) + 1);
        if (c.untouched)
            EXPECT_EQ(changed, 0);
        else
            EXPECT_GE(peak, int(0.8 * 32767)); // loud stays loud
    }
}

TEST(PeakLimiterTest, GainFallsAtOnceAndRecoversSmoothly)
{
    PeakLimiter limiter(1, 100);
    std::vector<float> burst(50, 2.0f);
    limiter.process(burst.data(), qsizetype(burst.size()));
    for (float v : burst)
        EXPECT_FLOAT_EQ(v, PeakLimiter::defaultCeiling);
    std::vector<float> quiet(2000, 0.1f);
    limiter.process(quiet.data(), qsizetype(quiet.size()));
    EXPECT_LT(quiet.front(), 0.1f);
    for (std::size_t i = 1; i < quiet.size(); ++i)
        EXPECT_GE(quiet[i], quiet[i - 1]);
    EXPECT_FLOAT_EQ(quiet.back(), 0.1f);
    EXPECT_EQ(limiter.gain(), 1.0f);
}

} // namespace
