#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace nolv::test {

// Recordings made for the re-transcription tests: two voices taking turns, each a tone of its
// own pitch, with quiet pauses (a little noise) between turns. 24 kHz, 16-bit, mono.
struct Turn
{
    qint64 startMs = 0;
    qint64 endMs = 0;
    int voice = 0; // 0 or 1
};

struct TwoVoices
{
    static constexpr int pitchHz[2] = {150, 260};

    QList<Turn> turns;
    qint64 durationMs = 0;

    // The text the fake service gives a turn of `voice` ("tone 150").
    static QString textOf(int voice);
};

// Writes such a recording as a WAV file, a second at a time; turns last 3 to 12 s and pauses
// 0.4 to 1.2 s, drawn from `seed`. Throws when the file cannot be written.
TwoVoices writeTwoVoiceWav(const QString &path, qint64 durationMs, quint32 seed);

// The 44-byte header of a 24 kHz 16-bit mono WAV file holding `dataBytes` of PCM.
QByteArray wavHeader(quint32 dataBytes, int sampleRate = 24000);

} // namespace nolv::test
