/*
 * Sets up and measures audio for the capture tests. Devices are made and removed as pactl modules:
 * a fake microphone is a null sink plus a remap source over its monitor, and a loopback feeds the
 * nullsink monitor into that sink. Each module index is kept for the unload, which for the
 * microphone then waits until the device has gone. AudioFixture makes WAV files with sox or
 * espeak-ng once per name and plays them with paplay processes it owns. ReferenceCapture records a
 * device at 24 kHz mono on its own thread, and the free functions measure such samples.
 */
#include "audio_fixture.h"

#include "support/server_env.h"

#include <QFile>
#include <QThread>
#include <QtEndian>

#include <pulse/simple.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace nolv::test {

namespace {

// Waits up to 30 s and throws with the program's error output on a timeout, a crash or a non-zero
// exit.
void run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error((program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAllStandardError())).toStdString());
}

// pactl prints the new module's index, which unload-module takes later; output that is not a
// number means loading failed.
QString loadModule(const QStringList &arguments)
{
    const auto index = pactl(QStringList{QStringLiteral("load-module")} + arguments);
    bool ok = false;
    index.toUInt(&ok);
    if (!ok)
        throw std::runtime_error(("pactl load-module " + arguments.join(u' ') + " failed").toStdString());
    return index;
}

// The server answers an unload before its devices are gone (PipeWire tears them down a moment
// later). A device made again under the same name meanwhile can end up linked to the one going
// away, and a recorder of it then gets nothing; so wait until it has gone.
void awaitGone(const QString &kind, const QString &name)
{
    // At most 100 checks 50 ms apart, about 5 s; after that it only warns, and the caller goes on.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto lines = pactl({QStringLiteral("list"), QStringLiteral("short"), kind}).split(u'\n');
        if (std::none_of(lines.begin(), lines.end(), [&](const QString &line) { return line.section(u'\t', 1, 1) == name; }))
            return;
        QThread::msleep(50);
    }
    qWarning("the audio server still lists %s %s", qPrintable(kind), qPrintable(name));
}

} // namespace

// Waits up to 10 s and ignores the exit status, so callers that need success check what it
// printed.
QString pactl(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Keeps the caller's PULSE_SERVER, which applying the server's env file may change, so the
// destructor can put it back.
PrivateAudioServer::PrivateAudioServer()
    : m_previous(qgetenv("PULSE_SERVER"))
{
}

PrivateAudioServer::~PrivateAudioServer()
{
    stop();
    qputenv("PULSE_SERVER", m_previous);
}

// Both steps must succeed: the script starts the server in the fixture's directory, then
// applyEnvFile() reads the server.env left there.
bool PrivateAudioServer::start()
{
    // Each start names its socket anew in server.env.
    return QProcess::execute(script(), {QStringLiteral("start"), m_dir.path()}) == 0
           && applyEnvFile(m_dir.filePath(QStringLiteral("server.env")));
}

void PrivateAudioServer::stop()
{
    QProcess::execute(script(), {QStringLiteral("stop"), m_dir.path()});
}

QString PrivateAudioServer::script()
{
    // Empty when the variable is unset; QProcess::execute() then starts nothing, and start()
    // returns false.
    return qEnvironmentVariable("NOLV_AUDIO_SERVER_SCRIPT");
}

FakeMicrophone::FakeMicrophone()
    : m_sinkModule(loadModule({QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + QLatin1String(sink)}))
{
    // A new sink must not become what the applications play to.
    pactl({QStringLiteral("set-default-sink"), QStringLiteral("nullsink")});
    plugIn();
}

FakeMicrophone::~FakeMicrophone()
{
    // The source reads the sink's monitor, so it goes first; waiting after the sink's unload lets
    // the next fixture make a sink under the same name.
    unplug();
    pactl({QStringLiteral("unload-module"), m_sinkModule});
    awaitGone(QStringLiteral("sinks"), QLatin1String(sink));
}

void FakeMicrophone::plugIn()
{
    // Loads only when no source is plugged, so a repeated call does nothing. The source's master
    // is the sink's monitor, so whatever plays to the sink is what the fake microphone records.
    if (m_sourceModule.isEmpty())
        m_sourceModule = loadModule({QStringLiteral("module-remap-source"), QStringLiteral("master=%1.monitor").arg(QLatin1String(sink)),
                                     QStringLiteral("source_name=") + QLatin1String(source),
                                     QStringLiteral("source_properties=device.description=") + QLatin1String(description)});
}

void FakeMicrophone::unplug()
{
    if (m_sourceModule.isEmpty())
        return;
    // std::exchange empties the stored index before the unload, so a second unplug() returns
    // early.
    pactl({QStringLiteral("unload-module"), std::exchange(m_sourceModule, {})});
    awaitGone(QStringLiteral("sources"), QLatin1String(source));
}

// Plays the nullsink monitor into the fake microphone's sink after about delayMs; the dont_move
// flags keep both ends where they are if the defaults change later.
SpeakersHeardByMicrophone::SpeakersHeardByMicrophone(int delayMs)
    : m_module(loadModule({QStringLiteral("module-loopback"), QStringLiteral("source=nullsink.monitor"),
                           QStringLiteral("sink=") + QLatin1String(FakeMicrophone::sink), QStringLiteral("latency_msec=%1").arg(delayMs),
                           QStringLiteral("source_dont_move=true"), QStringLiteral("sink_dont_move=true")}))
{
}

SpeakersHeardByMicrophone::~SpeakersHeardByMicrophone()
{
    pactl({QStringLiteral("unload-module"), m_module});
}

AudioFixture::AudioFixture() = default;

AudioFixture::~AudioFixture()
{
    stopAll();
}

QString AudioFixture::tone(int hz, int seconds, double volume)
{
    // Named after its parameters, so a repeated request reuses the file: tone(440, 3, 0.5) becomes
    // tone_440_3_0.5.wav, a 48 kHz stereo 16-bit sine.
    const auto path = m_dir.filePath(QStringLiteral("tone_%1_%2_%3.wav").arg(hz).arg(seconds).arg(volume));
    if (!QFile::exists(path))
        run(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"), QStringLiteral("2"),
                                    QStringLiteral("-b"), QStringLiteral("16"), path, QStringLiteral("synth"), QString::number(seconds),
                                    QStringLiteral("sine"), QString::number(hz), QStringLiteral("vol"), QString::number(volume)});
    return path;
}

QString AudioFixture::toneAfterLeadIn(int hz, int seconds)
{
    // One second of the tone at volume 0.4 padded with half a second of silence, then sox joins
    // the main tone after it: lead, gap, main, the layout mainToneSpan() looks for.
    const auto path = m_dir.filePath(QStringLiteral("lead_in_%1_%2.wav").arg(hz).arg(seconds));
    if (QFile::exists(path))
        return path;
    const auto lead = m_dir.filePath(QStringLiteral("lead_%1.wav").arg(hz));
    const QStringList format{QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16")};
    run(QStringLiteral("sox"), QStringList{QStringLiteral("-n")} + format
                                   + QStringList{lead, QStringLiteral("synth"), QStringLiteral("1"), QStringLiteral("sine"), QString::number(hz),
                                                 QStringLiteral("vol"), QStringLiteral("0.4"), QStringLiteral("pad"), QStringLiteral("0"), QStringLiteral("0.5")});
    run(QStringLiteral("sox"), {lead, tone(hz, seconds), path});
    return path;
}

QString AudioFixture::speech()
{
    const auto path = m_dir.filePath(QStringLiteral("speech.wav"));
    if (!QFile::exists(path))
        run(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), path, QStringLiteral("This is application A, speaking a short sentence for the capture test.")});
    return path;
}

QProcess *AudioFixture::play(const QString &name, const QString &file, const QString &device)
{
    // A deep buffer: on a loaded machine a player that is not scheduled in time would otherwise
    // run dry, and the server would drop or pad its audio before any capture sees it.
    QStringList arguments{QStringLiteral("--client-name=") + name, QStringLiteral("--property=application.name=") + name,
                          QStringLiteral("--latency-msec=2000")};
    if (!device.isEmpty())
        arguments << QStringLiteral("--device=") + device;
    return start(arguments << file);
}

QProcess *AudioFixture::playWithServerBuffer(const QString &name, const QString &file)
{
    return start({QStringLiteral("--client-name=") + name, QStringLiteral("--property=application.name=") + name, file});
}

QProcess *AudioFixture::start(QStringList arguments)
{
    auto process = std::make_unique<QProcess>();
    // Only standard error goes to the test's own; the fixture owns the process, and the returned
    // pointer lives until stopAll().
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QStringLiteral("paplay"), arguments);
    if (!process->waitForStarted(5000))
        throw std::runtime_error("paplay did not start");
    m_players.push_back(std::move(process));
    return m_players.back().get();
}

void AudioFixture::stopAll()
{
    for (auto &player : m_players) {
        if (player->state() != QProcess::NotRunning) {
            player->kill();
            player->waitForFinished(5000);
        }
    }
    m_players.clear();
}

ReferenceCapture::ReferenceCapture(QByteArray device)
    : m_device(std::move(device))
    , m_thread([this] { run(); })
{
}

ReferenceCapture::~ReferenceCapture()
{
    stop();
}

void ReferenceCapture::stop()
{
    // The loop checks the flag between reads, so the join waits for the read in progress to
    // return.
    m_running = false;
    if (m_thread.joinable())
        m_thread.join();
}

std::vector<qint16> ReferenceCapture::samples()
{
    // Copies under the lock, since the recording thread appends to m_pcm meanwhile.
    std::lock_guard lock(m_mutex);
    return samplesOf(m_pcm);
}

void ReferenceCapture::run()
{
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 24000, 1};
    // maxlength, tlength, prebuf and minreq are left to the server; a 4800-byte fragment is 2400
    // samples, 0.1 s, so reads come in tenth-of-a-second blocks.
    const pa_buffer_attr attr{std::uint32_t(-1), std::uint32_t(-1), std::uint32_t(-1), std::uint32_t(-1), 4800};
    int error = 0;
    pa_simple *stream = pa_simple_new(nullptr, "Reference", PA_STREAM_RECORD, m_device.constData(), "reference", &spec, nullptr, &attr, &error);
    if (!stream) {
        m_failed = true;
        return;
    }
    QByteArray block(4800, '\0');
    while (m_running && pa_simple_read(stream, block.data(), std::size_t(block.size()), &error) >= 0) {
        std::lock_guard lock(m_mutex);
        m_pcm += block;
    }
    pa_simple_free(stream);
}

std::vector<qint16> samplesOf(const QByteArray &pcm)
{
    std::vector<qint16> samples(std::size_t(pcm.size() / 2));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = qFromLittleEndian<qint16>(pcm.constData() + 2 * i);
    return samples;
}

double tonePower(const std::vector<qint16> &samples, double hz, int rate)
{
    // Goertzel filter: the recurrence s0 = x + c·s1 − s2 with c = 2cos(2π·hz/rate), whose final
    // squared magnitude is divided by the sample count so longer pieces do not score higher.
    const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * hz / rate);
    double s1 = 0, s2 = 0;
    for (auto sample : samples) {
        const double s0 = sample + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / double(samples.size());
}

double windowedTonePower(const std::vector<qint16> &samples, double hz, int rate)
{
    const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * hz / rate);
    const double n = double(samples.size());
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Hann window, zero at both ends, so a tone cut mid-cycle leaks less into other
        // frequencies.
        const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / (n - 1));
        const double s0 = samples[i] * window + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // The window keeps a quarter of a steady tone's power.
    return 4.0 * (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / n;
}

double rms(const std::vector<qint16> &samples)
{
    double sum = 0;
    for (auto sample : samples)
        sum += double(sample) * sample;
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

double secondsOfTone(const std::vector<qint16> &samples, double hz, double level)
{
    // 240 samples are 10 ms at 24 kHz, and a shorter tail is ignored; 150 passing blocks give
    // 150·240/24000 = 1.5 s.
    constexpr std::size_t block = 240;
    std::size_t blocks = 0;
    for (std::size_t from = 0; from + block <= samples.size(); from += block) {
        const std::vector<qint16> piece(samples.begin() + std::ptrdiff_t(from), samples.begin() + std::ptrdiff_t(from + block));
        // A block counts when it is louder than `level` and at least half of a pure tone's
        // expected power is at `hz`.
        const double loudness = rms(piece);
        // For a pure tone of `hz`, tonePower() is N·rms²/2.
        blocks += loudness > level && tonePower(piece, hz) > 0.5 * (loudness * loudness * block / 2);
    }
    return double(blocks * block) / 24000.0;
}

std::optional<std::pair<std::size_t, std::size_t>> mainToneSpan(const std::vector<qint16> &samples, std::size_t gap, int level)
{
    // A sample is loud when its magnitude exceeds `level`. The main tone starts at the first loud
    // sample after a quiet stretch longer than `gap` that follows an earlier loud one, and ends at
    // the last loud sample; with no such gap, as with no lead-in, the result is nullopt.
    std::optional<std::size_t> lastLoud, mainStart;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(int(samples[i])) <= level)
            continue;
        if (lastLoud && !mainStart && i - *lastLoud > gap)
            mainStart = i;
        lastLoud = i;
    }
    if (!mainStart)
        return std::nullopt;
    return std::make_pair(*mainStart, *lastLoud);
}

std::vector<std::size_t> toneBreaks(const std::vector<qint16> &samples, std::size_t from, std::size_t to, double hz, double threshold,
                                    std::size_t spacing, int rate)
{
    const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * hz / rate);
    std::vector<std::size_t> breaks;
    // A sine at `hz` obeys x[n] = c·x[n−1] − x[n−2], so this residual stays near zero until the
    // wave breaks; n starts at 2 for the two past samples, and `spacing` keeps one break per
    // glitch.
    for (std::size_t n = std::max<std::size_t>(from, 2); n < std::min(to, samples.size()); ++n) {
        if (std::abs(samples[n] - coefficient * samples[n - 1] + samples[n - 2]) > threshold
            && (breaks.empty() || n - breaks.back() >= spacing))
            breaks.push_back(n);
    }
    return breaks;
}

double worstToneResidual(const std::vector<qint16> &samples, std::size_t from, std::size_t to, double hz, int rate)
{
    const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * hz / rate);
    double worst = 0;
    // The largest residual over the range, 0 when the range is empty.
    for (std::size_t n = std::max<std::size_t>(from, 2); n < std::min(to, samples.size()); ++n)
        worst = std::max(worst, std::abs(samples[n] - coefficient * samples[n - 1] + samples[n - 2]));
    return worst;
}

} // namespace nolv::test
