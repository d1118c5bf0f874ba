#pragma once

#include "audio_fixture.h"
#include "support/await.h"

#include "capture/capture_plugin.h"
#include "capture/system_audio_capture.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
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

    bool allChunksExact() const
    {
        return std::all_of(chunks.begin(), chunks.end(), [](const QByteArray &c) { return c.size() == 4800; });
    }
};

// A plug-in of the test's own on the server of PULSE_SERVER, its client, and the sounds.
class CaptureTest : public ::testing::Test
{
protected:
    void SetUp() override { plugin = new capture::CapturePlugin(QCoreApplication::instance()); }
    void TearDown() override
    {
        try {
            await(client.stop(), std::chrono::seconds(5));
        } catch (...) {
        }
        audio.stopAll();
        delete plugin;
    }

    // The plug-in's list once `done` holds for it (polled), or the last list after 10 s.
    template<typename Predicate>
    capture::AudioSourceList listUntil(Predicate done)
    {
        capture::AudioSourceList sources;
        for (int attempt = 0; attempt < 100; ++attempt) {
            sources = await(client.listSources(), std::chrono::seconds(10));
            if (done(sources))
                break;
            waitUntil([] { return false; }, std::chrono::milliseconds(100));
        }
        return sources;
    }

    capture::CapturePlugin *plugin = nullptr;
    capture::SystemAudioCapture client;
    static inline AudioFixture audio;
};

} // namespace nolv::test
