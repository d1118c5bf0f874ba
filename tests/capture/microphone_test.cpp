// Microphones and the mix of the system audio with a microphone, on an audio server of this
// program's own (CTest runs it once on PulseAudio and once on PipeWire): a fake microphone
// hears what plays into its sink, an application plays to the default output, and the room
// between the speakers and the microphone is a loopback.

#include "audio_fixture.h"
#include "capture_test_support.h"
#include "support/await.h"

#include "capture/capture_plugin.h"
#include "capture/system_audio_capture.h"
#include "core/exception.h"
#include "sources/source_list.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <cmath>

using namespace std::chrono_literals;
using nolv::capture::AudioSourceInfo;
using nolv::capture::AudioSourceList;
using nolv::capture::CapturePlugin;
using nolv::capture::SystemAudioCapture;
using nolv::test::await;
using nolv::test::Collector;
using nolv::test::FakeMicrophone;
using nolv::test::pactl;
using nolv::test::waitUntil;

namespace {

const QString kMicrophoneId = QStringLiteral("mic:fake_mic");
const QString kMicrophoneLabel = QStringLiteral("Microphone: Fake_Microphone");
const QString kMixId = QStringLiteral("mix:system+microphone");
const QString kMixLabel = QStringLiteral("System audio + microphone");

class ServerEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("NOLV_AUDIO_SERVER_SCRIPT")) << "run through ctest";
        server = std::make_unique<nolv::test::PrivateAudioServer>();
        ASSERT_TRUE(server->start());
    }
    void TearDown() override { server.reset(); }

    std::unique_ptr<nolv::test::PrivateAudioServer> server;
};

[[maybe_unused]] const auto *environment = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

// RMS of the tone `hz` in `samples`, in dB of full scale.
double toneDb(const std::vector<qint16> &samples, double hz)
{
    return 10 * std::log10(2 * nolv::test::tonePower(samples, hz) / double(samples.size()) + 1e-12) - 20 * std::log10(32768.0);
}

// The RMS, in dB of full scale, of a sine peaking at `volume`.
double sineDb(double volume)
{
    return 20 * std::log10(volume / std::sqrt(2.0));
}

int clippedSamples(const std::vector<qint16> &samples)
{
    return int(std::count_if(samples.begin(), samples.end(), [](qint16 s) { return s >= 32767 || s <= -32767; }));
}

QStringList moduleNames()
{
    const auto modules = QJsonDocument::fromJson(pactl({QStringLiteral("-f"), QStringLiteral("json"), QStringLiteral("list"), QStringLiteral("modules")}).toUtf8()).array();
    QStringList names;
    for (const auto &module : modules)
        names << module.toObject().value(QStringLiteral("name")).toString();
    return names;
}

QString defaultSink()
{
    return pactl({QStringLiteral("get-default-sink")});
}

// The source that the running echo canceller records from the microphone; empty if none.
QByteArray echoCancelledSource()
{
    for (const auto &line : pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")}).split(u'\n')) {
        const auto name = line.section(u'\t', 1, 1);
        if (name.startsWith(QLatin1String("nolv_echo_cancel")))
            return name.toUtf8();
    }
    return {};
}

class MicrophoneTest : public nolv::test::CaptureTest
{
protected:
    void usePlugin(const QString &echoCancelModule)
    {
        delete plugin;
        plugin = new CapturePlugin(QCoreApplication::instance(), echoCancelModule);
    }

    static bool lists(const AudioSourceList &sources, const QString &id)
    {
        return std::any_of(sources.begin(), sources.end(), [&](const AudioSourceInfo &s) { return s.id == id; });
    }

    // Waits until `seconds` more of sound have arrived after the first loud chunk from `from`.
    static bool awaitSound(const Collector &collector, double seconds, std::size_t from = 0, double level = 300)
    {
        return waitUntil(
            [&] {
                const int first = collector.firstLoud(from, level);
                return first >= 0 && collector.chunks.size() >= std::size_t(first) + std::size_t(seconds * 10);
            },
            std::chrono::milliseconds(int(seconds * 1000) + 15000));
    }

    // The last `seconds` of what was captured.
    static std::vector<qint16> last(const Collector &collector, double seconds)
    {
        const auto count = std::size_t(seconds * 10);
        return collector.samples(collector.chunks.size() - std::min(count, collector.chunks.size()), count);
    }

};

// Microphones are listed after the output and the applications, by description, with the mix
// last; the chooser shows them so. A headset plugged in again is the same source.
TEST_F(MicrophoneTest, MicrophonesAreListedByDescriptionAfterTheApplications)
{
    audio.play(QStringLiteral("Alpha"), audio.tone(440, 30, 0.0));
    EXPECT_FALSE(lists(listUntil([](const AudioSourceList &s) { return s.size() >= 2; }), kMixId)) << "a mix without a microphone";

    FakeMicrophone microphone;
    const auto listed = listUntil([](const AudioSourceList &s) { return lists(s, kMicrophoneId) && s.size() >= 4; });
    const AudioSourceList expected{{QStringLiteral("system:default"), QStringLiteral("System Audio")},
                                   {QStringLiteral("app:Alpha"), QStringLiteral("Alpha")},
                                   {kMicrophoneId, kMicrophoneLabel},
                                   {kMixId, kMixLabel}};
    EXPECT_EQ(listed, expected);

    nolv::sources::SourceList chooser([this] { return client.listSources(); }, nolv::sources::HostOs::Linux);
    await(chooser.loadSources(), 10s);
    EXPECT_EQ(chooser.displayLabels(),
              (QStringList{QStringLiteral("System Audio (Default)"), QStringLiteral("Alpha"), kMicrophoneLabel, kMixLabel}));

    // Unplugged, it leaves the list and takes the mix with it; plugged in again, it is back
    // under the same id and label.
    microphone.unplug();
    EXPECT_EQ(listUntil([](const AudioSourceList &s) { return !lists(s, kMicrophoneId); }), expected.mid(0, 2));
    microphone.plugIn();
    EXPECT_EQ(listUntil([](const AudioSourceList &s) { return lists(s, kMixId); }), expected);
}

TEST_F(MicrophoneTest, AMicrophoneAloneIsLevelledAndHoldsNothingOfTheOutput)
{
    FakeMicrophone microphone;
    audio.play(QStringLiteral("Loud"), audio.tone(1500, 30, 0.8));          // the output, loud
    audio.play(QStringLiteral("Voice"), audio.tone(440, 30, 0.05), FakeMicrophone::sink); // a quiet voice
    listUntil([](const AudioSourceList &s) { return lists(s, kMicrophoneId); });

    Collector collector(client.pcmStream());
    await(client.start(kMicrophoneId), 10s);
    ASSERT_TRUE(awaitSound(collector, 7)) << "the microphone was not captured";
    await(client.stop(), 5s);

    // After the leveller has settled: the voice raised to the level of playback; of the
    // output, nothing (its one-second windows, at their worst).
    const auto settled = last(collector, 2);
    const double voiceDb = toneDb(settled, 440);
    double isolationDb = 1e9;
    for (std::size_t first = collector.chunks.size() - 20; first + 10 <= collector.chunks.size(); first += 10) {
        const auto window = collector.samples(first, 10);
        const double other = nolv::test::tonePower(window, 1500);
        isolationDb = std::min(isolationDb, other > 0 ? 10 * std::log10(nolv::test::tonePower(window, 440) / other) : 200.0);
    }
    std::printf("microphone alone: voice played at %.1f dBFS, captured at %.1f dBFS; isolation from the output %.1f dB\n", sineDb(0.05),
                voiceDb, isolationDb);
    EXPECT_NEAR(voiceDb, -20.0, 1.5);
    EXPECT_GE(isolationDb, 100.0);
    EXPECT_TRUE(collector.errors.isEmpty()) << collector.errors.join(u'\n').toStdString();
    EXPECT_TRUE(collector.allChunksExact());
}

// The system audio stays as played, the microphone is levelled, and loud parts together never
// clip. The echo canceller is left out here: it adapts to what it hears, and while both play a
// steady tone it holds the voice back by 0 to 12 dB from one run to the next (on PipeWire),
// which the case below measures on its own.
TEST_F(MicrophoneTest, TheMixHoldsTheSystemAudioAndTheMicrophoneAtTheirLevels)
{
    usePlugin(QString());
    FakeMicrophone microphone;
    struct Case
    {
        double system, voice; // peak volumes as played
        bool loud;
    };
    for (const Case c : {Case{0.4, 0.05, false}, Case{0.9, 0.5, true}}) {
        SCOPED_TRACE(c.loud ? "loud" : "ordinary");
        audio.play(QStringLiteral("Call"), audio.tone(1500, 30, c.system));
        audio.play(QStringLiteral("Voice"), audio.tone(440, 30, c.voice), FakeMicrophone::sink);
        listUntil([](const AudioSourceList &s) { return lists(s, kMixId); });

        Collector collector(client.pcmStream());
        await(client.start(kMixId), 15s);
        ASSERT_TRUE(awaitSound(collector, 7, 0, 1000)) << "nothing was captured";
        const auto settled = last(collector, 2);
        await(client.stop(), 5s);
        audio.stopAll();
        EXPECT_EQ(defaultSink(), QStringLiteral("nullsink"));

        const double systemDb = toneDb(settled, 1500), voiceDb = toneDb(settled, 440);
        const double expectedVoiceDb = std::clamp(-20.0, sineDb(c.voice) - 6, sineDb(c.voice) + 18);
        std::printf("mix (%s): system audio played at %.1f dBFS, in the mix %.1f dBFS; voice played at %.1f dBFS, in the mix %.1f dBFS; "
                    "clipped samples %d\n",
                    c.loud ? "loud" : "ordinary", sineDb(c.system), systemDb, sineDb(c.voice), voiceDb, clippedSamples(settled));
        ASSERT_EQ(collector.errors.size(), 1) << collector.errors.join(u'\n').toStdString();
        EXPECT_TRUE(collector.errors[0].startsWith(QStringLiteral("Echo cancellation is not available (it is switched off)")))
            << collector.errors[0].toStdString();
        EXPECT_EQ(clippedSamples(settled), 0);
        if (c.loud) {
            // The limiter lowers both together: their balance stays.
            EXPECT_NEAR(systemDb - voiceDb, sineDb(c.system) - expectedVoiceDb, 1.5);
        } else {
            EXPECT_NEAR(systemDb, sineDb(c.system), 1.0);
            EXPECT_NEAR(voiceDb, expectedVoiceDb, 1.5);
        }
    }
}

// A microphone unplugged during a capture ends its part with a note; the rest of the capture
// goes on, and the microphone is recorded again once it is back. Without the echo canceller:
// on the private PipeWire its graph at times stalls when its microphone is made again under
// the same name (nothing recorded for 15 s, 2 runs in 12), which is not what this case is about.
TEST_F(MicrophoneTest, AnUnpluggedMicrophoneEndsItsPartWithANoteAndComesBack)
{
    usePlugin(QString());
    for (const QString &source : {kMixId, kMicrophoneId}) {
        SCOPED_TRACE(source.toStdString());
        FakeMicrophone microphone;
        audio.play(QStringLiteral("Call"), audio.tone(1500, 40, 0.3));
        audio.play(QStringLiteral("Voice"), audio.tone(440, 40, 0.1), FakeMicrophone::sink);
        listUntil([](const AudioSourceList &s) { return lists(s, kMixId); });

        Collector collector(client.pcmStream());
        await(client.start(source), 15s);
        ASSERT_TRUE(awaitSound(collector, 2)) << "nothing was captured";
        const bool mix = source == kMixId;
        // The mix says once that it goes without the canceller.
        const qsizetype first = mix ? 1 : 0;
        const auto notes = [&] { return collector.errors.mid(first); };
        ASSERT_EQ(collector.errors.size(), first) << collector.errors.join(u'\n').toStdString();

        microphone.unplug();
        ASSERT_TRUE(waitUntil([&] { return !notes().isEmpty(); }, 10s)) << "no note";
        EXPECT_EQ(notes(),
                  QStringList{QStringLiteral("The microphone \"Fake_Microphone\" was disconnected: its part of the capture has ended, and goes on "
                                             "if it is connected again")});
        if (mix) {
            // The system audio goes on alone.
            const auto unplugged = collector.chunks.size();
            ASSERT_TRUE(waitUntil([&] { return collector.chunks.size() >= unplugged + 20; }, 10s)) << "the system audio stopped";
            const auto alone = last(collector, 1);
            EXPECT_GT(toneDb(alone, 1500), sineDb(0.3) - 1);
            EXPECT_LT(toneDb(alone, 440), -80.0);
        } else {
            // Nothing is made up while there is nothing to record.
            waitUntil([] { return false; }, 500ms);
            const auto quiet = collector.chunks.size();
            waitUntil([] { return false; }, 1500ms);
            EXPECT_LE(collector.chunks.size(), quiet + 2);
        }

        const auto beforeReturn = collector.chunks.size();
        microphone.plugIn();
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto n = collector.chunks.size();
                return n >= beforeReturn + 10 && toneDb(collector.samples(n - 5, 5), 440) > -40;
            },
            15s))
            << "the microphone was not recorded again";
        EXPECT_EQ(notes().size(), 1);
        await(client.stop(), 5s);
        audio.stopAll();
    }
}

// What the speakers play reaches the microphone again 60 ms later (the loopback is the room).
// In the mix, the canceller takes it out of the microphone's part and leaves the voice.
TEST_F(MicrophoneTest, EchoFromTheSpeakersIsCancelledInTheMix)
{
    FakeMicrophone microphone;
    nolv::test::SpeakersHeardByMicrophone room;
    audio.play(QStringLiteral("Call"), audio.tone(1500, 40, 0.4)); // the other side of the call
    audio.play(QStringLiteral("Voice"), audio.tone(440, 40, 0.1), FakeMicrophone::sink);
    listUntil([](const AudioSourceList &s) { return lists(s, kMixId); });

    Collector collector(client.pcmStream());
    await(client.start(kMixId), 15s);
    const QByteArray cancelled = echoCancelledSource();
    ASSERT_FALSE(cancelled.isEmpty()) << "no echo canceller";
    EXPECT_TRUE(defaultSink().startsWith(QLatin1String("nolv_echo_cancel"))) << defaultSink().toStdString();
    // Witnesses of the microphone's part before and after the canceller, once it has adapted.
    waitUntil([] { return false; }, 3s);
    nolv::test::ReferenceCapture raw(FakeMicrophone::source);
    nolv::test::ReferenceCapture clean(cancelled);
    waitUntil([] { return false; }, 6s);
    raw.stop();
    clean.stop();
    const auto mixed = last(collector, 4);
    await(client.stop(), 5s);
    ASSERT_FALSE(raw.failed() || clean.failed());

    const auto heard = raw.samples(), kept = clean.samples();
    const double echoRawDb = toneDb(heard, 1500), echoKeptDb = toneDb(kept, 1500);
    const double voiceRawDb = toneDb(heard, 440), voiceKeptDb = toneDb(kept, 440);
    std::printf("echo of the speakers in the microphone: %.1f dBFS before the canceller, %.1f dBFS after (%.1f dB less); "
                "voice %.1f dBFS before, %.1f dBFS after; in the mix: call %.1f dBFS, voice %.1f dBFS\n",
                echoRawDb, echoKeptDb, echoRawDb - echoKeptDb, voiceRawDb, voiceKeptDb, toneDb(mixed, 1500), toneDb(mixed, 440));
    EXPECT_GE(echoRawDb - echoKeptDb, 10.0);
    // While both speak the canceller holds the voice back somewhat (a steady tone both ways is
    // its hardest case: 7 to 12 dB on PipeWire, varying from run to run). The leveller makes up
    // for it only slowly, so the voice in the mix is checked loosely here (the levels are
    // measured without the canceller above). The call is in the mix once, as played.
    EXPECT_LE(voiceRawDb - voiceKeptDb, 15.0);
    EXPECT_GT(toneDb(mixed, 440), -30.0);
    EXPECT_NEAR(toneDb(mixed, 1500), sineDb(0.4), 1.0);
    EXPECT_TRUE(collector.errors.isEmpty()) << collector.errors.join(u'\n').toStdString();
    // The output is the user's own again, and the canceller is gone.
    EXPECT_TRUE(waitUntil([] { return defaultSink() == QLatin1String("nullsink") && !moduleNames().contains(QStringLiteral("module-echo-cancel")); }, 5s))
        << defaultSink().toStdString();
}

// Where the server cannot cancel echo, the mix goes on without it, says so once, and leaves
// the output alone.
TEST_F(MicrophoneTest, WithoutEchoCancellationTheMixGoesOnAndSaysSo)
{
    usePlugin(QStringLiteral("module-that-is-not-there"));
    FakeMicrophone microphone;
    audio.play(QStringLiteral("Call"), audio.tone(1500, 30, 0.3));
    audio.play(QStringLiteral("Voice"), audio.tone(440, 30, 0.1), FakeMicrophone::sink);
    listUntil([](const AudioSourceList &s) { return lists(s, kMixId); });

    Collector collector(client.pcmStream());
    await(client.start(kMixId), 15s);
    ASSERT_TRUE(awaitSound(collector, 5)) << "nothing was captured";
    const auto settled = last(collector, 1);
    await(client.stop(), 5s);

    ASSERT_EQ(collector.errors.size(), 1);
    EXPECT_TRUE(collector.errors[0].startsWith(QStringLiteral("Echo cancellation is not available (the audio server could not load "
                                                              "module-that-is-not-there: ")))
        << collector.errors[0].toStdString();
    EXPECT_TRUE(collector.errors[0].endsWith(QStringLiteral("): what the microphone picks up from the speakers may be transcribed twice")));
    EXPECT_GT(toneDb(settled, 1500), sineDb(0.3) - 1);
    EXPECT_GT(toneDb(settled, 440), -25.0);
    EXPECT_EQ(defaultSink(), QStringLiteral("nullsink"));
}

// A nolv killed during a mix leaves its canceller loaded and the output taken; the next mix
// removes it and gives the output back.
TEST_F(MicrophoneTest, ACancellerLeftByAKilledNolvIsRemovedAtTheNextMix)
{
    FakeMicrophone microphone;
    QProcess ended;
    ended.start(QStringLiteral("true"));
    ASSERT_TRUE(ended.waitForFinished(5000));
    const auto stem = QStringLiteral("nolv_echo_cancel_%1_1").arg(ended.processId());
    const auto leftover = pactl({QStringLiteral("load-module"), QStringLiteral("module-echo-cancel"), QStringLiteral("source_master=fake_mic"),
                                 QStringLiteral("sink_master=nullsink"), QStringLiteral("source_name=") + stem + QStringLiteral("_source"),
                                 QStringLiteral("sink_name=") + stem + QStringLiteral("_sink")});
    ASSERT_FALSE(leftover.isEmpty());
    // PipeWire makes the module's sink a moment after it has answered.
    ASSERT_TRUE(waitUntil(
        [&] {
            pactl({QStringLiteral("set-default-sink"), stem + QStringLiteral("_sink")});
            return defaultSink() == stem + QStringLiteral("_sink");
        },
        5s));

    listUntil([](const AudioSourceList &s) { return lists(s, kMixId); });
    await(client.start(kMixId), 15s);
    await(client.stop(), 5s);
    EXPECT_TRUE(waitUntil([&] { return !pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")}).contains(stem); }, 5s));
    EXPECT_TRUE(waitUntil([] { return defaultSink() == QLatin1String("nullsink"); }, 5s)) << defaultSink().toStdString();
}

TEST_F(MicrophoneTest, AMicrophoneThatIsNotThereCannotBeStarted)
{
    try {
        await(client.start(QStringLiteral("mic:no_such_microphone")), 10s);
        ADD_FAILURE() << "started";
    } catch (const nolv::Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("The microphone is not connected (mic:no_such_microphone)"));
    }
    try {
        await(client.start(kMixId), 10s);
        ADD_FAILURE() << "started";
    } catch (const nolv::Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("No microphone is connected"));
    }
}

} // namespace
