#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace nolv::test {

// Sounds for the capture tests, made once per test program, and named applications that
// play them on the private audio server of the "pulse" fixture (PULSE_SERVER).
class AudioFixture
{
public:
    AudioFixture();
    ~AudioFixture();

    // A stereo 48 kHz sine of `seconds` at `hz`, peaking at `volume` of full scale; the file is
    // made on first use.
    QString tone(int hz, int seconds, double volume = 0.4);
    // One second of the tone, half a second of silence, then the tone for `seconds`: the lead-in
    // takes what a server drops when a stream starts, so that the main tone arrives whole.
    QString toneAfterLeadIn(int hz, int seconds);
    // A short spoken sentence.
    QString speech();

    // Plays `file` as application `name` (a paplay process, killed at tear-down or by stopAll).
    QProcess *play(const QString &name, const QString &file, const QString &device = {});
    // The same with the buffer the server chooses when a player asks for none (as most do):
    // PulseAudio then renders the stream up to 2 s ahead of what is heard.
    QProcess *playWithServerBuffer(const QString &name, const QString &file);
    void stopAll();

private:
    QProcess *start(QStringList arguments);

    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<QProcess>> m_players;
};

// Runs pactl against the server of PULSE_SERVER; its output, trimmed.
QString pactl(const QStringList &arguments);

// An audio server of the calling program's own, of the kind that NOLV_AUDIO_SERVER_SCRIPT
// starts (scripts/pulse.sh or scripts/pipewire.sh), with its null sink "nullsink" as the
// default output; PULSE_SERVER points at it from its start (the script names the socket, in a
// short folder of its own, in server.env) to its end.
class PrivateAudioServer
{
public:
    PrivateAudioServer();
    ~PrivateAudioServer();
    PrivateAudioServer(const PrivateAudioServer &) = delete;
    PrivateAudioServer &operator=(const PrivateAudioServer &) = delete;

    bool start();
    void stop();

private:
    static QString script();

    QTemporaryDir m_dir;
    QByteArray m_previous;
};

// A microphone on the server: what plays into the sink "micsrc" (play(..., FakeMicrophone::sink))
// is what the source "fake_mic", described as "Fake_Microphone", records, as a microphone
// hears the room. unplug() and plugIn() unload and load that source, as a headset is
// unplugged and plugged in again.
class FakeMicrophone
{
public:
    static constexpr auto sink = "micsrc";
    static constexpr auto source = "fake_mic";
    static constexpr auto description = "Fake_Microphone";

    FakeMicrophone();
    ~FakeMicrophone();
    FakeMicrophone(const FakeMicrophone &) = delete;
    FakeMicrophone &operator=(const FakeMicrophone &) = delete;

    void unplug();
    void plugIn();

private:
    QString m_sinkModule;
    QString m_sourceModule;
};

// The room between the speakers and the microphone: what the default output "nullsink" plays
// reaches the fake microphone `delayMs` later, at the same level.
class SpeakersHeardByMicrophone
{
public:
    explicit SpeakersHeardByMicrophone(int delayMs = 60);
    ~SpeakersHeardByMicrophone();

private:
    QString m_module;
};

// An independent witness of what the server delivers: reads a source, by default the default
// output's monitor, (s16le, 24 kHz, mono) through the simple API on a thread of its own, from
// construction to stop(). On a loaded machine the server itself can drop or pad audio
// (PipeWire's graph misses cycles); such breaks reach every client alike.
class ReferenceCapture
{
public:
    explicit ReferenceCapture(QByteArray device = "@DEFAULT_MONITOR@");
    ~ReferenceCapture();
    ReferenceCapture(const ReferenceCapture &) = delete;
    ReferenceCapture &operator=(const ReferenceCapture &) = delete;

    void stop();
    bool failed() const { return m_failed; }
    std::vector<qint16> samples();

private:
    void run();

    QByteArray m_device;
    std::atomic<bool> m_running{true};
    std::atomic<bool> m_failed{false};
    std::mutex m_mutex;
    QByteArray m_pcm;
    std::thread m_thread;
};

// Goertzel power of `hz` over 16-bit mono samples at `rate`.
double tonePower(const std::vector<qint16> &samples, double hz, int rate = 24000);
// The same through a Hann window, so that a sound that starts or stops inside the samples does
// not spill into distant frequencies.
double windowedTonePower(const std::vector<qint16> &samples, double hz, int rate = 24000);
double rms(const std::vector<qint16> &samples);
// Seconds of a steady tone of `hz` in samples at 24 kHz: the 10 ms blocks louder than `level`
// (RMS) that hold mostly that tone.
double secondsOfTone(const std::vector<qint16> &samples, double hz, double level = 1000);
// The largest departure of samples[from, to) from a pure tone of `hz` (each sample predicted
// from the two before it): a few units for an unbroken tone, hundreds or more where samples
// were lost or inserted.
// First and last sample of the main tone of toneAfterLeadIn() in captured samples (the loud
// stretch after the first quiet gap of at least `gap` samples); nothing if there is none.
std::optional<std::pair<std::size_t, std::size_t>> mainToneSpan(const std::vector<qint16> &samples, std::size_t gap = 7200, int level = 1000);
// Where samples[from, to) break from a pure tone of `hz` (see worstToneResidual), at least
// `spacing` samples apart.
std::vector<std::size_t> toneBreaks(const std::vector<qint16> &samples, std::size_t from, std::size_t to, double hz, double threshold = 300,
                                    std::size_t spacing = 240, int rate = 24000);
double worstToneResidual(const std::vector<qint16> &samples, std::size_t from, std::size_t to, double hz, int rate = 24000);
std::vector<qint16> samplesOf(const QByteArray &pcm);

} // namespace nolv::test
