// What the echo canceller hands the audio server, and which sources it leaves alone: no
// audio server involved.

#include "capture/pulse/echo_canceller.h"

#include <gtest/gtest.h>

using nolv::capture::pulse::EchoCanceller;
using nolv::capture::pulse::SourceInfo;

namespace {

TEST(EchoCancellerRulesTest, OnlyPlainDeviceNamesGoIntoModuleArguments)
{
    for (const char *name : {"alsa_input.pci-0000_00_1f.3.analog-stereo", "bluez_input.00:1B:66:AA:BB:CC.0", "alsa_output.usb-Jabra+1-00"})
        EXPECT_TRUE(EchoCanceller::safeName(QString::fromLatin1(name))) << name;
    // Anything that could end the value and start another argument.
    for (const char *name : {"", "fake mic", "mic\"x", "mic sink_master=other", "a'b", "a\\b", "a\tb"})
        EXPECT_FALSE(EchoCanceller::safeName(QString::fromLatin1(name))) << name;
}

TEST(EchoCancellerRulesTest, ASourceThatIsAlreadyCancelledIsUsedAsItIs)
{
    struct Case
    {
        SourceInfo source;
        bool cancelled;
    };
    const Case cases[] = {
        {{1, QStringLiteral("alsa_input.pci.analog-stereo"), QStringLiteral("Built-in Audio"), false, QStringLiteral("module-alsa-card.c")}, false},
        {{2, QStringLiteral("my_call_mic"), QStringLiteral("Mic (echo cancelled with Speakers)"), false, QStringLiteral("module-echo-cancel.c")}, true},
        {{3, QStringLiteral("echo-cancel-source"), QStringLiteral("Echo-Cancel Source"), false, QStringLiteral("PipeWire")}, true},
        {{4, QStringLiteral("nolv_echo_cancel_12_1_source"), QString(), false, QStringLiteral("PipeWire")}, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(EchoCanceller::isEchoCancelled(c.source), c.cancelled) << c.source.name.toStdString();
}

// Only echo cancellation: gain control would change the microphone's own volume on
// PulseAudio, and noise suppression would eat a steady voice; PulseAudio keeps the output's
// format (else the user would hear it mono at 32 kHz).
TEST(EchoCancellerRulesTest, TheModuleIsAskedForEchoCancellationOnly)
{
    const auto pulse = EchoCanceller::arguments(QStringLiteral("mic"), QStringLiteral("out"), QStringLiteral("s"), QStringLiteral("k"), false);
    EXPECT_EQ(pulse, QStringLiteral("source_master=mic sink_master=out source_name=s sink_name=k aec_method=webrtc use_master_format=1 "
                                    "rate=48000 aec_args=\"analog_gain_control=0 digital_gain_control=0 noise_suppression=0\""));
    const auto pipeWire = EchoCanceller::arguments(QStringLiteral("mic"), QStringLiteral("out"), QStringLiteral("s"), QStringLiteral("k"), true);
    EXPECT_EQ(pipeWire, QStringLiteral("source_master=mic sink_master=out source_name=s sink_name=k "
                                       "aec_args=\"webrtc.gain_control=false webrtc.noise_suppression=false\""));
}

} // namespace
