// The capture plug-in and its client against a private PulseAudio daemon with a null sink
// (the "pulse" CTest fixture exports PULSE_SERVER).

#include "audio_fixture.h"
#include "support/await.h"

#include "capture/capture_plugin.h"
#include "capture/system_audio_capture.h"
#include "core/exception.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <pulse/error.h>
#include <pulse/simple.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace std::chrono_literals;
using nolv::capture::AudioSourceInfo;
using nolv::capture::AudioSourceList;
using nolv::capture::CapturePlugin;
using nolv::capture::SystemAudioCapture;
using nolv::test::await;
using nolv::test::waitUntil;

namespace {

struct Collector
{
    std::vector<QByteArray> chunks;
    QStringList errors;
    nolv::capture::Subscription subscription;

    explicit Collector(const nolv::capture::PcmStream &stream)
    {
        subscription = stream.listen([this](const QByteArray &chunk) { chunks.push_back(chunk); },
                                     [this](const QString &error) { errors.append(error); });
    }

    // Index of the first chunk loud enough to be the played sound, from `from` on; -1 if none.
    int firstLoud(std::size_t from = 0, double level = 1000) const
    {
        for (std::size_t i = from; i < chunks.size(); ++i) {
            if (nolv::test::rms(nolv::test::samplesOf(chunks[i])) > level)
                return int(i);
        }
        return -1;
    }

    std::vector<qint16> samples(std::size_t first, std::size_t count) const
    {
        QByteArray pcm;
        for (std::size_t i = first; i < first + count && i < chunks.size(); ++i)
            pcm += chunks[i];
        return nolv::test::samplesOf(pcm);
    }
};

double decibels(double ratio)
{
    return 10.0 * std::log10(ratio);
}

class CapturePluginTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("PULSE_SERVER")) << "run through ctest (pulse fixture)";
        plugin = new CapturePlugin(QCoreApplication::instance());
    }
    void TearDown() override
    {
        try {
            await(client.stop(), 5s);
        } catch (...) {
        }
        audio.stopAll();
        delete plugin;
    }

    // The plug-in's list once `done` holds for it (polled), or the last list after 10 s.
    template<typename Predicate>
    AudioSourceList listUntil(Predicate done)
    {
        AudioSourceList sources;
        for (int attempt = 0; attempt < 100; ++attempt) {
            sources = await(client.listSources(), 10s);
            if (done(sources))
                break;
            waitUntil([] { return false; }, 100ms);
        }
        return sources;
    }

    static int countLabel(const AudioSourceList &sources, const QString &label)
    {
        return int(std::count_if(sources.begin(), sources.end(), [&](const AudioSourceInfo &s) { return s.label == label; }));
    }

    static bool allChunksExact(const Collector &collector)
    {
        return std::all_of(collector.chunks.begin(), collector.chunks.end(), [](const QByteArray &c) { return c.size() == 4800; });
    }

    CapturePlugin *plugin = nullptr;
    SystemAudioCapture client;
    static inline nolv::test::AudioFixture audio;
};

TEST_F(CapturePluginTest, ListsSystemOutputFirstAndEachPlayingApplicationOnce)
{
    audio.play(QStringLiteral("Alpha"), audio.tone(440, 20));
    audio.play(QStringLiteral("Alpha"), audio.tone(660, 20));
    audio.play(QStringLiteral("Beta"), audio.tone(1500, 20));
    // A playback stream of this very process, which must never be offered.
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 24000, 1};
    int error = 0;
    pa_simple *own = pa_simple_new(nullptr, "OwnProcess", PA_STREAM_PLAYBACK, nullptr, "own playback", &spec, nullptr, nullptr, &error);
    ASSERT_NE(own, nullptr) << pa_strerror(error);

    const auto sources = listUntil([](const AudioSourceList &s) {
        return countLabel(s, QStringLiteral("Alpha")) && countLabel(s, QStringLiteral("Beta"));
    });
    pa_simple_free(own);

    ASSERT_FALSE(sources.isEmpty());
    EXPECT_TRUE(sources.first().id.startsWith(QLatin1String("system:")));
    EXPECT_EQ(sources.first().label, QStringLiteral("System Audio"));
    EXPECT_EQ(countLabel(sources, QStringLiteral("Alpha")), 1);
    EXPECT_EQ(countLabel(sources, QStringLiteral("Beta")), 1);
    EXPECT_EQ(countLabel(sources, QStringLiteral("OwnProcess")), 0);
    EXPECT_EQ(sources.size(), 3);

    // The ids stay the same from one refresh to the next while the applications run.
    EXPECT_EQ(await(client.listSources(), 10s), sources);
}

TEST_F(CapturePluginTest, ApplicationCaptureHoldsOnlyThatApplication)
{
    audio.play(QStringLiteral("Alpha"), audio.tone(440, 30));
    audio.play(QStringLiteral("Beta"), audio.tone(1500, 30));
    const auto sources = listUntil([](const AudioSourceList &s) {
        return countLabel(s, QStringLiteral("Alpha")) && countLabel(s, QStringLiteral("Beta"));
    });
    const auto alpha = std::find_if(sources.begin(), sources.end(), [](const auto &s) { return s.label == QLatin1String("Alpha"); });
    ASSERT_NE(alpha, sources.end());

    Collector app(client.pcmStream());
    await(client.start(alpha->id), 10s);
    ASSERT_TRUE(waitUntil([&] { const int i = app.firstLoud(); return i >= 0 && app.chunks.size() >= std::size_t(i + 15); }, 15s));
    await(client.stop(), 5s);
    const auto appWindow = app.samples(std::size_t(app.firstLoud() + 3), 10);

    Collector whole(client.pcmStream());
    await(client.start(sources.first().id), 10s);
    ASSERT_TRUE(waitUntil([&] { const int i = whole.firstLoud(); return i >= 0 && whole.chunks.size() >= std::size_t(i + 15); }, 15s));
    await(client.stop(), 5s);
    const auto wholeWindow = whole.samples(std::size_t(whole.firstLoud() + 3), 10);

    EXPECT_TRUE(allChunksExact(app));
    EXPECT_TRUE(allChunksExact(whole));
    EXPECT_TRUE(app.errors.isEmpty()) << app.errors.join(u'\n').toStdString();

    const double isolation = decibels(nolv::test::tonePower(appWindow, 440) / nolv::test::tonePower(appWindow, 1500));
    std::printf("isolation of Alpha against Beta: %.1f dB\n", isolation);
    EXPECT_GE(isolation, 40.0);
    // The whole output holds both tones at similar strength.
    const double balance = decibels(nolv::test::tonePower(wholeWindow, 440) / nolv::test::tonePower(wholeWindow, 1500));
    EXPECT_LT(std::abs(balance), 6.0);
}

TEST_F(CapturePluginTest, ApplicationCaptureOutlivesItsStreamsAndFollowsNewOnes)
{
    audio.play(QStringLiteral("Gamma"), audio.speech());
    listUntil([](const AudioSourceList &s) { return countLabel(s, QStringLiteral("Gamma")) > 0; });

    Collector collector(client.pcmStream());
    await(client.start(QStringLiteral("app:Gamma")), 10s);
    ASSERT_TRUE(waitUntil([&] { return collector.firstLoud(0, 300) >= 0; }, 15s)) << "no speech arrived";

    // The speech ends; the capture goes on (silence) and picks up the application's next stream.
    ASSERT_TRUE(waitUntil([&] { return listUntil([](const AudioSourceList &s) { return countLabel(s, QStringLiteral("Gamma")) == 0; }).size() == 1; }, 20s));
    const auto afterEnd = collector.chunks.size();
    audio.play(QStringLiteral("Gamma"), audio.tone(880, 20));
    ASSERT_TRUE(waitUntil([&] {
        const int loud = collector.firstLoud(afterEnd);
        return loud >= 0 && collector.chunks.size() >= std::size_t(loud + 8);
    }, 15s)) << "the new stream was not captured";
    const auto window = collector.samples(std::size_t(collector.firstLoud(afterEnd) + 2), 5);
    EXPECT_GT(decibels(nolv::test::tonePower(window, 880) / nolv::test::tonePower(window, 1500)), 30.0);
    EXPECT_TRUE(collector.errors.isEmpty()) << collector.errors.join(u'\n').toStdString();
    EXPECT_TRUE(allChunksExact(collector));

    // stop ends the stream, and a second stop is harmless.
    await(client.stop(), 5s);
    const auto stoppedAt = collector.chunks.size();
    waitUntil([] { return false; }, 400ms);
    EXPECT_EQ(collector.chunks.size(), stoppedAt);
    EXPECT_NO_THROW(await(client.stop(), 5s));
}

TEST_F(CapturePluginTest, SystemCaptureFollowsTheDefaultSink)
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=second")});
    ASSERT_TRUE(pactl.waitForFinished(5000));
    const auto module = QString::fromLatin1(pactl.readAllStandardOutput()).trimmed();
    auto restore = qScopeGuard([&] {
        QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("set-default-sink"), QStringLiteral("nullsink")});
        QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module});
    });

    Collector collector(client.pcmStream());
    await(client.start(QStringLiteral("system:default")), 10s);
    ASSERT_EQ(QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("set-default-sink"), QStringLiteral("second")}), 0);
    audio.play(QStringLiteral("Delta"), audio.tone(440, 20), QStringLiteral("second"));
    ASSERT_TRUE(waitUntil([&] { const int i = collector.firstLoud(); return i >= 0 && collector.chunks.size() >= std::size_t(i + 5); }, 15s))
        << "the new default sink was not followed";
    EXPECT_TRUE(allChunksExact(collector));
}

TEST_F(CapturePluginTest, FailuresAreErrorsOfTheCall)
{
    EXPECT_THROW(await(client.start(QStringLiteral("app:NobodyPlaysThis")), 10s), nolv::Exception);
    EXPECT_THROW(await(client.start(QStringLiteral("bogus")), 10s), nolv::Exception);
    EXPECT_NO_THROW(await(client.stop(), 5s));

    // A stop while a start is still under way: the start fails instead of hanging.
    auto starting = client.start(QStringLiteral("system:default"));
    await(client.stop(), 5s);
    EXPECT_THROW(await(std::move(starting), 10s), nolv::Exception);

    // No server: a fresh plug-in pointed at a socket nobody serves.
    delete plugin;
    const auto server = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/nolv-test-socket");
    plugin = new CapturePlugin(QCoreApplication::instance());
    try {
        await(client.listSources(), 10s);
        ADD_FAILURE() << "listSources succeeded without a server";
    } catch (const nolv::Exception &e) {
        EXPECT_TRUE(e.message().contains(QLatin1String("audio server"))) << e.message().toStdString();
    }
    EXPECT_THROW(await(client.start(QStringLiteral("system:default")), 10s), nolv::Exception);
    qputenv("PULSE_SERVER", server);
}

// A daemon of this test's own, so that it can be stopped and started again.
class PrivateServer
{
public:
    PrivateServer()
        : m_previous(qgetenv("PULSE_SERVER"))
    {
        qputenv("PULSE_SERVER", QByteArray("unix:") + QFile::encodeName(m_dir.path()) + "/native");
    }
    ~PrivateServer()
    {
        stop();
        qputenv("PULSE_SERVER", m_previous);
    }
    bool start() { return QProcess::execute(QStringLiteral(NOLV_PULSE_SCRIPT), {QStringLiteral("start"), m_dir.path()}) == 0; }
    void stop() { QProcess::execute(QStringLiteral(NOLV_PULSE_SCRIPT), {QStringLiteral("stop"), m_dir.path()}); }

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
};

TEST_F(CapturePluginTest, ServerLossIsAStreamErrorAndTheNextCallReconnects)
{
    delete plugin;
    PrivateServer server;
    ASSERT_TRUE(server.start());
    plugin = new CapturePlugin(QCoreApplication::instance());

    Collector collector(client.pcmStream());
    audio.play(QStringLiteral("Epsilon"), audio.tone(440, 20));
    await(client.start(QStringLiteral("system:default")), 10s);
    ASSERT_TRUE(waitUntil([&] { return collector.firstLoud() >= 0; }, 15s));

    server.stop();
    ASSERT_TRUE(waitUntil([&] { return !collector.errors.isEmpty(); }, 10s));
    const auto chunksAtLoss = collector.chunks.size();
    EXPECT_THROW(await(client.listSources(), 10s), nolv::Exception);
    waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(collector.chunks.size(), chunksAtLoss); // the capture ended with the server

    ASSERT_TRUE(server.start());
    EXPECT_EQ(await(client.listSources(), 10s).value(0).label, QStringLiteral("System Audio"));
    audio.stopAll();
}

TEST(CaptureClientTest, NoPluginIsAnErrorOfTheCall)
{
    SystemAudioCapture client;
    EXPECT_THROW(await(client.listSources(), 5s), nolv::Exception);
}

TEST(CaptureClientTest, NonBytesEventIsAStreamError)
{
    nolv::capture::EventChannel channel(QString::fromLatin1(SystemAudioCapture::pcmChannelName));
    nolv::capture::EventChannel::EventSink sink;
    channel.setStreamHandler({[&](const auto &s) { sink = s; }, [&] { sink = {}; }});
    SystemAudioCapture client;
    Collector collector(client.pcmStream());
    ASSERT_TRUE(sink.success);
    sink.success(QByteArray(4800, '\0'));
    sink.success(QStringLiteral("not pcm"));
    EXPECT_EQ(collector.chunks.size(), 1u);
    EXPECT_EQ(collector.errors.size(), 1);
    collector.subscription.cancel();
    EXPECT_FALSE(sink.success); // the last listener left
    channel.setStreamHandler({});
}

TEST(AudioSourceInfoTest, FromMapTextForms)
{
    const auto info = AudioSourceInfo::fromMap({{QStringLiteral("id"), 42}});
    EXPECT_EQ(info.id, QStringLiteral("42"));
    EXPECT_EQ(info.label, QStringLiteral("null"));
    const auto named = AudioSourceInfo::fromMap({{QStringLiteral("id"), QStringLiteral("app:x")}, {QStringLiteral("label"), QVariant()}});
    EXPECT_EQ(named.label, QStringLiteral("null"));
}

} // namespace
