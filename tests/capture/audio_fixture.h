#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace nolv::test {

// Sounds for the capture tests, made once per test program, and named applications that
// play them on the private audio server of the "pulse" fixture (PULSE_SERVER).
class AudioFixture
{
public:
    AudioFixture();
    ~AudioFixture();

    // A stereo 48 kHz sine of `seconds` at `hz`; the file is made on first use.
    QString tone(int hz, int seconds);
    // A short spoken sentence.
    QString speech();

    // Plays `file` as application `name` (a paplay process, killed at tear-down or by stopAll).
    QProcess *play(const QString &name, const QString &file, const QString &device = {});
    void stopAll();

private:
    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<QProcess>> m_players;
};

// Goertzel power of `hz` over 16-bit mono samples at `rate`.
double tonePower(const std::vector<qint16> &samples, double hz, int rate = 24000);
double rms(const std::vector<qint16> &samples);
std::vector<qint16> samplesOf(const QByteArray &pcm);

} // namespace nolv::test
