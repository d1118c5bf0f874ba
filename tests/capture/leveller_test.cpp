// The microphone's leveller, fed by hand: no audio server involved.

#include "capture/pulse/leveller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using nolv::capture::pulse::Leveller;

namespace {

constexpr int rate = 24000;

// A stereo sine whose RMS is `rmsDb` of full scale, with its phase carried across calls.
struct Sine
{
    double hz = 440;
    double phase = 0;

    std::vector<float> next(qsizetype frames, double rmsDb)
    {
        const double amplitude = std::sqrt(2.0) * std::pow(10.0, rmsDb / 20.0);
        std::vector<float> samples(std::size_t(2 * frames));
        for (qsizetype f = 0; f < frames; ++f) {
            samples[std::size_t(2 * f)] = samples[std::size_t(2 * f + 1)] = float(amplitude * std::sin(phase));
            phase += 2 * std::numbers::pi * hz / rate;
        }
        return samples;
    }
};

double rmsDb(const std::vector<float> &samples)
{
    double sum = 0;
    for (float s : samples)
        sum += double(s) * s;
    return 10 * std::log10(sum / double(samples.size()));
}

// Feeds `seconds` of the sine at `levelDb` in pieces of irregular size, as a server delivers
// them; returns the last 100 ms as they came out.
std::vector<float> run(Leveller &leveller, Sine &sine, double seconds, double levelDb)
{
    static const qsizetype pieces[] = {480, 1211, 2400, 7, 3333, 960};
    std::vector<float> last;
    qsizetype left = qsizetype(seconds * rate);
    for (int piece = 0; left > 0; ++piece) {
        const qsizetype n = std::min(left, pieces[piece % 6]);
        auto samples = sine.next(n, levelDb);
        leveller.process(samples.data(), n);
        last.insert(last.end(), samples.begin(), samples.end());
        if (last.size() > std::size_t(2 * rate / 10))
            last.erase(last.begin(), last.end() - 2 * rate / 10);
        left -= n;
    }
    return last;
}

TEST(LevellerTest, BringsSpeechLevelsTowardsPlaybackWithinBounds)
{
    struct Case
    {
        double inputDb;
        double outputDb; // after 4 s
    };
    const Case cases[] = {
        {-20, -20},             // already there
        {-32, -20},             // a quiet microphone: raised all the way
        {-45, -45 + 18},        // a very quiet one: as far as the ceiling allows
        {-10, -16},             // a hot one: lowered, at most 6 dB
        {-60, -60},             // under the gate: hiss is never raised
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.inputDb);
        Leveller leveller(rate, 2);
        Sine sine;
        EXPECT_NEAR(rmsDb(run(leveller, sine, 4.0, c.inputDb)), c.outputDb, 0.5);
    }
}

TEST(LevellerTest, PausesAndHissKeepTheGainTheVoiceSet)
{
    Leveller leveller(rate, 2);
    Sine sine;
    run(leveller, sine, 4.0, -30); // a quiet voice: +10 dB
    const float voiceGain = leveller.gainDb();
    EXPECT_NEAR(voiceGain, 10.0, 0.5);
    run(leveller, sine, 10.0, -65); // a long pause with the microphone's hiss
    EXPECT_FLOAT_EQ(leveller.gainDb(), voiceGain);
    // The voice comes back at once at its level.
    EXPECT_NEAR(rmsDb(run(leveller, sine, 0.1, -30)), -20, 0.5);
}

TEST(LevellerTest, TheGainGlidesWithoutSteps)
{
    Leveller leveller(rate, 2);
    Sine sine;
    sine.hz = 0; // a constant level: every change of the output is the gain's
    run(leveller, sine, 2.0, -40);
    auto loud = sine.next(rate, -40);
    for (auto &s : loud)
        s = 0.5f; // the voice jumps up: the gain falls, but glides
    leveller.process(loud.data(), rate);
    float worstStep = 0;
    for (std::size_t i = 2; i < loud.size(); i += 2)
        worstStep = std::max(worstStep, std::abs(loud[i] - loud[i - 2]));
    EXPECT_LT(worstStep, 0.05f);
    EXPECT_LT(loud.back(), 0.5f); // lowered by the end
}

} // namespace
