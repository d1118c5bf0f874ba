// Local mode's MP3 converter on a real recordings folder: what a scan finds, the MP3 it makes
// (off the UI thread, appearing only whole), damaged recordings, and files it must not touch.
#include "audiofile/pcm_source.h"
#include "converter/local_mp3_converter.h"
#include "support/await.h"
#include "support/log_capture.h"
#include "support/test_files.h"
#include "two_voices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/time.h>

using namespace nolv;
using namespace nolv::test;
using converter::LocalMp3Converter;

namespace {

void setAgeSeconds(const QString &path, int seconds)
{
    const timeval times[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);
}

} // namespace

TEST(LocalMp3Converter, ScanConvertsEachRecordingWithoutMp3OnceAndLeavesTheRestAlone)
{
    LogCapture log;
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("rec_1700000000001.wav"));
    writeTwoVoiceWav(good, 120000, 3);
    const QByteArray goodWav = readFileBytes(good);
    writeFileBytes(dir.filePath(QStringLiteral("rec_1700000000002.wav")), "RIFF, but not really a WAV file");
    // Converted before: its MP3 stays as it is.
    writeTwoVoiceWav(dir.filePath(QStringLiteral("rec_1700000000003.wav")), 2000, 4);
    writeFileBytes(dir.filePath(QStringLiteral("rec_1700000000003.mp3")), "kept");
    // Not a finished local recording (one being recorded, say), and a name that is no stamp.
    writeTwoVoiceWav(dir.filePath(QStringLiteral("nolv_1700000000004.wav")), 2000, 5);
    writeTwoVoiceWav(dir.filePath(QStringLiteral("rec_17000.wav")), 2000, 5);
    // What an interrupted conversion leaves: removed when old, kept while it may be another
    // nolv's conversion in progress.
    const QString stale = dir.filePath(QStringLiteral(".rec_1700000000009.mp3.aBcDeF"));
    const QString fresh = dir.filePath(QStringLiteral(".rec_1700000000008.mp3.gHiJkL"));
    writeFileBytes(stale, "half");
    writeFileBytes(fresh, "half");
    setAgeSeconds(stale, 2 * 3600);

    LocalMp3Converter converter(dir.path());
    QSignalSpy converted(&converter, &LocalMp3Converter::converted);
    QSignalSpy skipped(&converter, &LocalMp3Converter::skipped);
    QSignalSpy idle(&converter, &LocalMp3Converter::idle);
    const QString mp3 = dir.filePath(QStringLiteral("rec_1700000000001.mp3"));

    // While it encodes, the event loop runs and no MP3 is visible yet.
    int ticks = 0;
    bool mp3SeenEarly = false;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        ++ticks;
        mp3SeenEarly = mp3SeenEarly || (converted.isEmpty() && QFileInfo::exists(mp3));
    });
    tick.start(5);
    EXPECT_EQ(converter.scan(), 2);
    EXPECT_TRUE(converter.isBusy());
    ASSERT_TRUE(waitUntil([&] { return idle.size() == 1; }, std::chrono::seconds(120)));
    tick.stop();
    EXPECT_GE(ticks, 2) << "the encoding held up the event loop";
    EXPECT_FALSE(mp3SeenEarly) << "a partial MP3 was visible";

    ASSERT_EQ(converted.size(), 1);
    EXPECT_EQ(converted[0][0].toString(), QStringLiteral("1700000000001"));
    EXPECT_EQ(converted[0][1].toString(), QFileInfo(mp3).absoluteFilePath());
    const std::unique_ptr<audiofile::PcmSource> decoded = audiofile::openPcmSource(mp3);
    EXPECT_NEAR(double(decoded->durationMs()), 120000.0, 150.0);
    EXPECT_LT(QFileInfo(mp3).size(), goodWav.size() / 6) << "48 kbit/s mono";
    EXPECT_EQ(readFileBytes(good), goodWav);

    ASSERT_EQ(skipped.size(), 1);
    EXPECT_EQ(skipped[0][0].toString(), QStringLiteral("1700000000002"));
    EXPECT_EQ(log.lines("nolv.converter").filter(QStringLiteral("rec_1700000000002.wav")).size(), 1);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("rec_1700000000002.mp3"))));

    EXPECT_EQ(readFileBytes(dir.filePath(QStringLiteral("rec_1700000000003.mp3"))), QByteArray("kept"));
    QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (QStringList{QStringLiteral(".rec_1700000000008.mp3.gHiJkL"), QStringLiteral("nolv_1700000000004.wav"),
                                 QStringLiteral("rec_17000.wav"), QStringLiteral("rec_1700000000001.mp3"),
                                 QStringLiteral("rec_1700000000001.wav"), QStringLiteral("rec_1700000000002.wav"),
                                 QStringLiteral("rec_1700000000003.mp3"), QStringLiteral("rec_1700000000003.wav")}))
        << "the old temporary file removed, nothing else made or removed: " << left.join(u' ').toStdString();

    // Nothing twice: converted and damaged recordings are not queued again.
    EXPECT_EQ(converter.scan(), 0);
    converter.enqueue(good);
    converter.enqueue(*cloud::model::RecordingStamp::parse(u"1700000000002"));
    EXPECT_FALSE(converter.isBusy());
    EXPECT_EQ(log.lines("nolv.converter").filter(QStringLiteral("rec_1700000000002.wav")).size(), 1);
}

// A recording handed over by path, under the recorder's own name, gets its MP3 under the
// local name beside it.
TEST(LocalMp3Converter, AQueuedRecordingGetsItsMp3BesideIt)
{
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("nolv_1700000000005.wav"));
    writeTwoVoiceWav(wav, 3000, 6);
    LocalMp3Converter converter(dir.filePath(QStringLiteral("elsewhere")));
    QSignalSpy converted(&converter, &LocalMp3Converter::converted);
    converter.enqueue(wav);
    converter.enqueue(wav);
    ASSERT_TRUE(waitUntil([&] { return !converter.isBusy(); }, std::chrono::seconds(60)));
    ASSERT_EQ(converted.size(), 1);
    EXPECT_EQ(converted[0][1].toString(), QFileInfo(dir.filePath(QStringLiteral("rec_1700000000005.mp3"))).absoluteFilePath());
    EXPECT_NEAR(double(audiofile::openPcmSource(converted[0][1].toString())->durationMs()), 3000.0, 150.0);
}
