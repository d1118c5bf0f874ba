#pragma once

#include "audio_fixture.h"

#include "capture/system_audio_capture.h"

#include <QByteArray>
#include <QStringList>

#include <vector>

namespace nolv::test {

// Every chunk and error of a PCM stream, from construction on.
struct Collector
{
    std::vector<QByteArray> chunks;
    QStringList errors;
    capture::Subscription subscription;

    explicit Collector(const capture::PcmStream &stream)
    {
        subscription = stream.listen([this](const QByteArray &chunk) { chunks.push_back(chunk); },
                                     [this](const QString &error) { errors.append(error); });
    }

    // Index of the first chunk loud enough to be the played sound, from `from` on; -1 if none.
    int firstLoud(std::size_t from = 0, double level = 1000) const
    {
        for (std::size_t i = from; i < chunks.size(); ++i) {
            if (rms(samplesOf(chunks[i])) > level)
                return int(i);
        }
        return -1;
    }

    // Index of the last chunk loud enough to be the played sound; -1 if none.
    int lastLoud(double level = 1000) const
    {
        for (std::size_t i = chunks.size(); i-- > 0;) {
            if (rms(samplesOf(chunks[i])) > level)
                return int(i);
        }
        return -1;
    }

    std::vector<qint16> all() const { return samples(0, chunks.size()); }

    std::vector<qint16> samples(std::size_t first, std::size_t count) const
    {
        QByteArray pcm;
        for (std::size_t i = first; i < first + count && i < chunks.size(); ++i)
            pcm += chunks[i];
        return samplesOf(pcm);
    }
};

} // namespace nolv::test
