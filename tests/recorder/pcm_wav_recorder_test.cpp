/*
 * Tests the PCM WAV recorder, which subscribes to a stream of byte chunks fed through a
 * StreamController and appends them after a 44-byte header in a stamped file. It reports its steps
 * as log lines in the nolv.recorder category, and a message handler collects these for the running
 * fixture. Each test starts a recorder, feeds chunks, stops or disposes it, then reads the file
 * back and compares its header with wavHeader for the data size expected. Other tests cover the
 * periodic header rewrite, repair after a crash, a size cap, failed writes under a lowered
 * file-size limit, and a child process killed mid-recording.
 */
#include "support/await.h"

#include "audiofile/wav_reader.h"
#include "core/exception.h"
#include "recorder/pcm_wav_recorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>
#include <QtEndian>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

// Readable failure messages for QString comparisons.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

using nolv::capture::StreamController;
using nolv::recorder::PcmWavRecorder;
using nolv::test::await;

namespace {

// Set only between a fixture's SetUp and TearDown, so recorder lines never go to a fixture that
// has ended.
QStringList *capturedLines = nullptr;

void collectLines(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Recorder lines go to the fixture while one runs; all other messages, and recorder lines
    // outside a fixture, reach stderr only from warning level up.
    if (capturedLines && context.category && QLatin1String(context.category) == QLatin1String("nolv.recorder"))
        capturedLines->append(message);
    else if (type >= QtWarningMsg)
        fprintf(stderr, "%s\n", qPrintable(message));
}

class RecorderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        capturedLines = &lines;
        // The list is set before the handler is installed so no recorder line is lost, and the
        // previous handler is kept for TearDown.
        previous = qInstallMessageHandler(collectLines);
    }
    void TearDown() override
    {
        // The previous handler comes back first; collectLines also checks the pointer, so a late
        // call would print instead of appending.
        qInstallMessageHandler(previous);
        capturedLines = nullptr;
    }

    // Each fixture recorder writes into the temporary directory; the awaited start yields the new
    // file's path.
    QString startRecorder(PcmWavRecorder &recorder)
    {
        recorder.setDirectory(directory.path());
        return await(recorder.start(pcm.stream()));
    }

    static QByteArray fileBytes(const QString &path)
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }

    // Reads a little-endian 32-bit header field: offset 4 holds the RIFF size and offset 40 the
    // data size, as the tests below use them.
    static quint32 u32At(const QByteArray &bytes, int offset) { return qFromLittleEndian<quint32>(bytes.constData() + offset); }

    QStringList linesStartingWith(const QString &prefix) const
    {
        QStringList found;
        for (const auto &line : lines) {
            if (line.startsWith(prefix))
                found.append(line);
        }
        return found;
    }

    // Each add hands its chunk to the subscribed recorder before returning, which is why tests
    // read dataBytes and the file right after adding.
    StreamController<QByteArray> pcm;
    QStringList lines;
    QTemporaryDir directory;
    QtMessageHandler previous = nullptr;
};

TEST_F(RecorderTest, HeaderLayout)
{
    // RIFF size is the data size plus the 36 header bytes after the size field, so 480000 gives
    // 480036.
    QByteArray expected;
    expected += "RIFF";
    expected += QByteArray::fromHex("24530700"); // 480000 + 36
    expected += "WAVEfmt ";
    // The 16-byte PCM fmt chunk as little-endian fields for the recorder's format.
    expected += QByteArray::fromHex("10000000" "0100" "0100" "c05d0000" "80bb0000" "0200" "1000");
    expected += "data";
    expected += QByteArray::fromHex("00530700"); // 480000
    EXPECT_EQ(PcmWavRecorder::wavHeader(480000), expected);
    // le16 and le32 write the low byte first.
    EXPECT_EQ(PcmWavRecorder::le16(0x1234), QByteArray::fromHex("3412"));
    EXPECT_EQ(PcmWavRecorder::le32(0x12345678), QByteArray::fromHex("78563412"));
}

// A stop with no audio still completes the header: the file is exactly the 44 header bytes, with
// RIFF size 36 and data size 0.
TEST_F(RecorderTest, StopRightAfterStartLeavesAnEmptyValidFile)
{
    PcmWavRecorder recorder(24000, 1, 16);
    const auto path = startRecorder(recorder);
    EXPECT_EQ(lines.value(0), QStringLiteral("[rec] start → ") + path + QStringLiteral(" (PCM s16le, 24000Hz, ch=1)"));

    EXPECT_EQ(await(recorder.stop()), path);
    const auto bytes = fileBytes(path);
    ASSERT_EQ(bytes.size(), 44);
    EXPECT_EQ(bytes, PcmWavRecorder::wavHeader(0));
    EXPECT_EQ(u32At(bytes, 4), 36u);
    EXPECT_EQ(u32At(bytes, 40), 0u);
    EXPECT_EQ(lines.last(), QStringLiteral("[rec] stop → data=0 B, fileLen=44 B (%1)").arg(path));
}

// 100 chunks of 4800 bytes make 480000 bytes: ten seconds at 24000 Hz, mono, 2 bytes per sample,
// which is 48000 bytes a second.
TEST_F(RecorderTest, TenSecondsOfChunksWithOneProgressLine)
{
    PcmWavRecorder recorder(24000, 1, 16);
    const auto path = startRecorder(recorder);
    QByteArray chunk(4800, '\0');
    for (int i = 0; i < 4800; ++i)
        chunk[i] = char(i * 7);
    int progressAfterChunk = -1;
    for (int i = 1; i <= 100; ++i) {
        pcm.add(chunk);
        if (progressAfterChunk < 0 && !linesStartingWith(QStringLiteral("[rec] ~")).isEmpty())
            progressAfterChunk = i;
    }
    EXPECT_EQ(recorder.dataBytes(), 480000u);
    EXPECT_EQ(linesStartingWith(QStringLiteral("[rec] ~")), QStringList{QStringLiteral("[rec] ~257KB written")});
    // Chunk 55 brings the total to 264000 bytes, logged as 257KB (264000 / 1024 = 257.8, rounded
    // down), and no other progress line follows.
    EXPECT_EQ(progressAfterChunk, 55);

    await(recorder.stop());
    const auto bytes = fileBytes(path);
    ASSERT_EQ(bytes.size(), 480044);
    EXPECT_EQ(bytes.left(44), PcmWavRecorder::wavHeader(480000));
    // The last chunk starts at 44 + 4800 × 99 and is unchanged, so no byte was converted or
    // reordered.
    EXPECT_EQ(bytes.mid(44 + 4800 * 99), chunk); // the bytes exactly as received
}

TEST_F(RecorderTest, ChunkSizes)
{
    struct Case
    {
        const char *name;
        std::vector<int> chunks;
        quint32 expected;
    };
    // Only whole 16-bit samples are kept, and each chunk is cut to an even length on its own: 3,
    // 3, 2 keep 2 + 2 + 2 = 6 bytes, not 8.
    const Case cases[] = {
        {"odd chunk loses its last byte", {4801}, 4800},
        {"one byte is ignored", {1}, 0},
        {"empty chunk is ignored", {0}, 0},
        {"odd chunks in a row", {3, 3, 2}, 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PcmWavRecorder recorder(24000, 1, 16);
        const auto path = startRecorder(recorder);
        for (int size : c.chunks)
            pcm.add(QByteArray(size, '\x11'));
        EXPECT_EQ(recorder.dataBytes(), c.expected);
        await(recorder.stop());
        // The file length and the header's data size both match the bytes kept.
        EXPECT_EQ(QFileInfo(path).size(), qint64(44 + c.expected));
        EXPECT_EQ(u32At(fileBytes(path), 40), c.expected);
    }
}

TEST_F(RecorderTest, SecondStartKeepsTheSameFile)
{
    PcmWavRecorder recorder(24000, 1, 16);
    const auto path = startRecorder(recorder);
    pcm.add(QByteArray(4800, '\1'));
    // A start while open returns the same path without subscribing again, so the next chunk counts
    // once: 4800 + 4800 = 9600.
    EXPECT_EQ(await(recorder.start(pcm.stream())), path);
    pcm.add(QByteArray(4800, '\1'));
    EXPECT_EQ(recorder.dataBytes(), 9600u); // one subscription, not two
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files).size(), 1);
    await(recorder.stop());
}

TEST_F(RecorderTest, RecordingsLiveInTheDataDirectoryUnderUniqueStamps)
{
    // By default under the application's data directory, which survives a reboot.
    QTemporaryDir dataHome;
    // XDG_DATA_HOME points at a temporary folder so the default location lands there; the guard
    // restores or unsets it even if an assertion returns early.
    const auto previousDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
    auto restore = qScopeGuard([&] {
        if (previousDataHome.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", previousDataHome);
    });
    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    ASSERT_TRUE(dataDir.startsWith(dataHome.path())) << dataDir.toStdString();
    PcmWavRecorder byDefault(24000, 1, 16);
    const auto path = await(byDefault.start(pcm.stream()));
    await(byDefault.stop());
    // With no directory set, files go to a recordings folder under AppLocalDataLocation.
    EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(dataDir + QStringLiteral("/recordings")).absoluteFilePath());

    // Recordings started in the same millisecond, or next to an older file waiting for its
    // upload, never share a file: the stamp moves on instead.
    PcmWavRecorder first(24000, 1, 16);
    PcmWavRecorder second(24000, 1, 16);
    const auto a = startRecorder(first);
    pcm.add(QByteArray(4800, '\1'));
    // The second recorder starts right after the first, often within the same millisecond, and
    // must still pick a different stamp.
    const auto b = startRecorder(second);
    static const QRegularExpression name(QStringLiteral("^nolv_(\\d{10,})\\.wav$"));
    const auto stampA = name.match(QFileInfo(a).fileName());
    const auto stampB = name.match(QFileInfo(b).fileName());
    ASSERT_TRUE(stampA.hasMatch()) << a.toStdString();
    ASSERT_TRUE(stampB.hasMatch()) << b.toStdString();
    EXPECT_NE(stampA.captured(1), stampB.captured(1));
    EXPECT_EQ(QFileInfo(a).absolutePath(), QFileInfo(directory.path()).absoluteFilePath());
    await(first.stop());
    await(second.stop());
    // The chunk arrived before the second recorder subscribed, so only the first file holds it.
    EXPECT_EQ(fileBytes(a).size(), 44 + 4800);
}

TEST_F(RecorderTest, StopWithoutRecording)
{
    PcmWavRecorder never(24000, 1, 16);
    // Stop before any start yields nullopt and logs path=null.
    EXPECT_EQ(await(never.stop()), std::nullopt);
    EXPECT_EQ(lines.last(), QStringLiteral("[rec] stop() called but not opened; path=null"));

    PcmWavRecorder twice(24000, 1, 16);
    const auto path = startRecorder(twice);
    await(twice.stop());
    // A second stop yields the same path again but logs that the file was not open.
    EXPECT_EQ(await(twice.stop()), path);
    EXPECT_EQ(lines.last(), QStringLiteral("[rec] stop() called but not opened; path=") + path);
}

TEST_F(RecorderTest, DisposeLeavesTheHeaderOfTheLastRefresh)
{
    PcmWavRecorder recorder(24000, 1, 16);
    const auto path = startRecorder(recorder);
    // Right after start the header is 44 zero bytes; it is filled in only with the first audio.
    EXPECT_EQ(fileBytes(path), QByteArray(44, '\0')) << "zeroed until the first audio";
    pcm.add(QByteArray(4800, '\1'));
    pcm.add(QByteArray(4800, '\1'));
    // Dispose unsubscribes and closes without completing the header: the second chunk is in the
    // file, but the header still describes only 4800 bytes.
    await(recorder.dispose());
    pcm.add(QByteArray(4800, '\1')); // no longer listening
    const auto bytes = fileBytes(path);
    EXPECT_EQ(bytes.size(), 44 + 2 * 4800);
    EXPECT_EQ(bytes.left(44), PcmWavRecorder::wavHeader(4800)) << "written with the first audio, not again within a second";
    EXPECT_EQ(await(recorder.stop()), path);
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("[rec] stop() called but not opened")));
}

// The header follows the file: written with the first audio, then each time another period of
// audio has been written, and completed at stop.
TEST_F(RecorderTest, TheHeaderIsRewrittenEveryPeriodOfAudio)
{
    PcmWavRecorder recorder(24000, 1, 16);
    // 48000 bytes is one second at 24000 Hz, mono, 16 bits.
    EXPECT_EQ(recorder.headerRefreshBytes(), 48000u) << "one second of audio";
    recorder.setHeaderRefreshBytes(10000);
    const auto path = startRecorder(recorder);
    std::vector<quint32> described;
    for (int i = 0; i < 8; ++i) {
        pcm.add(QByteArray(4800, char(i)));
        const QByteArray bytes = fileBytes(path);
        ASSERT_EQ(bytes.size(), 44 + (i + 1) * 4800);
        // After every chunk the header is whole and describes some earlier point, never a mix of
        // two writes.
        EXPECT_EQ(bytes.left(44), PcmWavRecorder::wavHeader(u32At(bytes, 40))) << "a whole, consistent header after chunk " << i;
        described.push_back(u32At(bytes, 40));
    }
    // With a 10000-byte period the header is written with the first chunk, then when 10000 or more
    // bytes have followed the last write: 19200 − 4800 = 14400 and 33600 − 19200 = 14400, while
    // 9600 − 4800 and 28800 − 19200 fall short.
    EXPECT_EQ(described, (std::vector<quint32>{4800, 4800, 4800, 19200, 19200, 19200, 33600, 33600}));
    await(recorder.stop());
    // Stop writes the final header for all 8 × 4800 bytes.
    EXPECT_EQ(fileBytes(path).left(44), PcmWavRecorder::wavHeader(8 * 4800));
}

// A recording process killed with SIGKILL at a random moment leaves a WAV file whose header
// describes all its audio but at most the last period and the chunk being written, and which
// reads back as the samples recorded.
TEST(RecorderCrash, AKilledRecordingLeavesAPlayableFile)
{
    QTemporaryDir directory;
    for (int attempt = 0; attempt < 3; ++attempt) {
        QProcess child;
        // The child gets the directory and prints the file path on its first line, then one line
        // per chunk with its running count of data bytes written.
        child.start(QStringLiteral(NOLV_RECORDING_CHILD), {directory.path()});
        ASSERT_TRUE(child.waitForStarted());
        QString path;
        quint32 reported = 0;
        int chunks = 0;
        // The kill comes after 20 to 59 chunk lines, so each attempt stops at a different point.
        const int killAfter = 20 + QRandomGenerator::global()->bounded(40);
        while (chunks < killAfter && child.state() == QProcess::Running) {
            // A child that ends or stays silent for 30 s leaves the loop early, and the chunk
            // assertion below then fails.
            if (!child.canReadLine() && !child.waitForReadyRead(30000))
                break;
            while (child.canReadLine()) {
                const QString line = QString::fromLocal8Bit(child.readLine()).trimmed();
                if (path.isEmpty())
                    path = line;
                else
                    reported = line.toUInt(), ++chunks;
            }
        }
        // A random delay under 2 ms keeps the kill off the line boundary, so it can land in the
        // middle of a chunk write.
        QThread::usleep(QRandomGenerator::global()->bounded(2000));
        child.kill(); // SIGKILL
        child.waitForFinished();
        // Lines already printed before the kill are read too, so reported is the last count the
        // child gave.
        while (child.canReadLine())
            reported = QString::fromLocal8Bit(child.readLine()).trimmed().toUInt();
        ASSERT_GE(chunks, killAfter) << "the child stopped early";

        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const quint32 inFile = quint32(bytes.size() - 44);
        const quint32 described = qFromLittleEndian<quint32>(bytes.constData() + 40);
        EXPECT_EQ(bytes.left(44), PcmWavRecorder::wavHeader(described));
        EXPECT_GE(inFile, reported) << "every chunk reported as written is in the file";
        EXPECT_LE(described, inFile);
        // At most one refresh period plus one 4800-byte chunk lies past what the header describes.
        EXPECT_LT(inFile - described, PcmWavRecorder::defaultHeaderRefreshBytes + 4800) << "described up to the last period";

        // The project's reader reads it as the header says: the samples counted up from 0.
        nolv::audiofile::WavReader reader(path);
        EXPECT_EQ(reader.sampleRate(), 24000);
        // Each mono frame is one 2-byte sample, so the frame count is described / 2.
        ASSERT_EQ(reader.frameCount(), qint64(described / 2));
        std::vector<qint16> samples(size_t(reader.frameCount()));
        ASSERT_EQ(reader.read(samples.data(), reader.frameCount()), reader.frameCount());
        // The child's samples count up from 0 and wrap at 16 bits, so sample i must equal i modulo
        // 65536.
        for (size_t i = 0; i < samples.size(); ++i)
            ASSERT_EQ(quint16(samples[i]), quint16(i)) << "sample " << i;
    }
}

// A recorder killed mid-recording leaves a header that describes the audio up to its last
// refresh (the last second is left out), or a zeroed one when killed before the first refresh:
// the repair makes the header describe the audio in the file, in whole samples; a complete file
// is left as it is.
TEST_F(RecorderTest, AHeaderLeftIncompleteIsRepairedFromTheFileLength)
{
    PcmWavRecorder recorder(24000, 1, 16);
    const auto path = startRecorder(recorder);
    pcm.add(QByteArray(4800, '\1'));
    pcm.add(QByteArray(2400, '\2'));
    await(recorder.dispose()); // as after a kill: the header describes the first chunk only
    ASSERT_EQ(fileBytes(path).left(44), PcmWavRecorder::wavHeader(4800));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        // The odd byte makes 4800 + 2400 + 1 = 7201 data bytes on disk.
        file.write("\3", 1); // a byte of a sample the writer never finished
    }
    // The repair counts whole samples: 7201 rounds down to 7200, the odd byte is cut off, and one
    // line reports the repair.
    EXPECT_EQ(PcmWavRecorder::repairHeader(path), 7200u);
    QByteArray bytes = fileBytes(path);
    EXPECT_EQ(bytes.size(), 44 + 7200);
    EXPECT_EQ(bytes.left(44), PcmWavRecorder::wavHeader(7200));
    EXPECT_EQ(bytes.mid(44, 4800), QByteArray(4800, '\1'));
    EXPECT_EQ(linesStartingWith(QStringLiteral("[rec] header repaired")).size(), 1);

    // Killed before the header's first refresh: still zeroed.
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // A zeroed header describes nothing, yet the repair still works from the file length
        // alone.
        file.write(QByteArray(44, '\0'));
    }
    EXPECT_EQ(PcmWavRecorder::repairHeader(path), 7200u);
    EXPECT_EQ(fileBytes(path).left(44), PcmWavRecorder::wavHeader(7200));

    // Complete: untouched, and nothing to tell.
    lines.clear();
    bytes = fileBytes(path);
    // A header that already matches the file is neither rewritten nor logged.
    EXPECT_EQ(PcmWavRecorder::repairHeader(path), 7200u);
    EXPECT_EQ(fileBytes(path), bytes);
    EXPECT_TRUE(lines.isEmpty());

    // Not even a header: refused, not truncated or padded.
    QFile shortFile(directory.filePath(QStringLiteral("nolv_1700000000000.wav")));
    ASSERT_TRUE(shortFile.open(QIODevice::WriteOnly));
    shortFile.write(QByteArray(20, '\0'));
    shortFile.close();
    // Fewer than 44 bytes cannot hold a header: the repair throws and leaves the file at its 20
    // bytes.
    EXPECT_THROW(PcmWavRecorder::repairHeader(shortFile.fileName()), nolv::Exception);
    EXPECT_EQ(QFileInfo(shortFile.fileName()).size(), 20);
    // recordingPath finds the nolv_ file by its stamp alone, even when the file is broken.
    EXPECT_EQ(PcmWavRecorder::recordingPath(directory.path(), QStringLiteral("1700000000000")), shortFile.fileName());
}

TEST_F(RecorderTest, StreamErrorsAreLoggedAndRecordingGoesOn)
{
    PcmWavRecorder recorder(24000, 1, 16);
    startRecorder(recorder);
    // The stream error is logged once as a warning and the subscription stays, so the next chunk
    // is still written.
    pcm.addError(QStringLiteral("device gone"));
    pcm.add(QByteArray(4800, '\1'));
    EXPECT_EQ(linesStartingWith(QStringLiteral("[rec][WARN]")), QStringList{QStringLiteral("[rec][WARN] source stream error: device gone")});
    EXPECT_EQ(recorder.dataBytes(), 4800u);
    await(recorder.stop());
}

TEST_F(RecorderTest, SizeLimitKeepsTheFileValid)
{
    // The fourth argument caps the data at 10000 bytes: the third chunk is cut to 400 bytes, one
    // warning and one note are given, and the fourth chunk is dropped.
    PcmWavRecorder recorder(24000, 1, 16, 10000);
    QSignalSpy notes(&recorder, &PcmWavRecorder::noteAppended);
    const auto path = startRecorder(recorder);
    for (int i = 0; i < 4; ++i)
        pcm.add(QByteArray(4800, '\1'));
    EXPECT_EQ(recorder.dataBytes(), 10000u);
    EXPECT_EQ(linesStartingWith(QStringLiteral("[rec][WARN]")).size(), 1);
    ASSERT_EQ(notes.size(), 1);
    EXPECT_TRUE(notes.at(0).at(0).toString().startsWith(QStringLiteral("[warn] Recording stopped at 0:00:00: the recording file reached its size limit.")));
    await(recorder.stop());
    const auto bytes = fileBytes(path);
    EXPECT_EQ(bytes.size(), 10044);
    EXPECT_EQ(bytes.left(44), PcmWavRecorder::wavHeader(10000));
    // The real limit leaves the RIFF size representable.
    EXPECT_EQ(quint64(PcmWavRecorder::maxDataBytesInHeader) + 36, 0xFFFFFFFFull - 1);
}

TEST_F(RecorderTest, StartFailureReachesTheCaller)
{
    // A "directory" that is a plain file: nothing can be created under it.
    QTemporaryFile notADirectory;
    ASSERT_TRUE(notADirectory.open());
    PcmWavRecorder recorder(24000, 1, 16);
    recorder.setDirectory(notADirectory.fileName() + QStringLiteral("/recordings"));
    // The directory cannot be created under a regular file; the error comes out of the awaited
    // start, and the recorder stays closed.
    EXPECT_THROW(await(recorder.start(pcm.stream())), nolv::Exception);
    EXPECT_FALSE(recorder.isOpen());
}

// The process may not grow files beyond `bytes` while this lives: writes past it fail as on a
// full disk (EFBIG instead of ENOSPC).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // Ignoring SIGXFSZ is required: its default action would end the test process at the first
        // write past the limit.
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_previous);
        rlimit limit = m_previous;
        limit.rlim_cur = bytes;
        // Only the soft limit changes, so the destructor can restore it exactly; active is false
        // when setrlimit refuses.
        m_active = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        // The limit comes back before the old handler does, so no oversize write can meet the
        // default action in between.
        setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    bool active() const { return m_active; }

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int) = nullptr;
    bool m_active = false;
};

TEST_F(RecorderTest, FailedWriteKeepsAValidFileAndTellsTheUserOnce)
{
    PcmWavRecorder recorder(24000, 1, 16);
    QSignalSpy notes(&recorder, &PcmWavRecorder::noteAppended);
    const auto path = startRecorder(recorder);
    QByteArray chunk(4800, '\0');
    for (int i = 0; i < chunk.size(); ++i)
        chunk[i] = char(i * 13);
    {
        // Room for two chunks and 1001 bytes (an odd count, half a sample) of the third.
        FileSizeLimit limit(44 + 2 * 4800 + 1001);
        // Without the limit no write fails, and every check below would be meaningless.
        ASSERT_TRUE(limit.active());
        for (int i = 0; i < 5; ++i)
            pcm.add(chunk);
    }
    pcm.add(chunk); // after a failure the recording has ended, even when writes work again
    // The third write stops after 1001 bytes; the recorder keeps 9600 + 1000 = 10600, an even
    // count, and the later chunks, including the one after the limit is lifted, are ignored.
    EXPECT_EQ(recorder.dataBytes(), 2u * 4800 + 1000);
    ASSERT_EQ(notes.size(), 1);
    const auto note = notes.at(0).at(0).toString();
    EXPECT_TRUE(note.startsWith(QStringLiteral("[warn] Recording stopped at 0:00:00: the recording file could not be written ("))) << note.toStdString();
    EXPECT_TRUE(note.endsWith(QStringLiteral("The audio recorded until then is kept.\n"))) << note.toStdString();
    EXPECT_EQ(linesStartingWith(QStringLiteral("[rec][WARN] write failed after 10600 B: ")).size(), 1);

    EXPECT_EQ(await(recorder.stop()), path);
    const auto bytes = fileBytes(path);
    // The file ends at the kept bytes, with no trailing half sample, and its header describes
    // exactly those 10600 bytes.
    ASSERT_EQ(bytes.size(), 44 + 2 * 4800 + 1000);
    EXPECT_EQ(bytes.left(44), PcmWavRecorder::wavHeader(2 * 4800 + 1000));
    EXPECT_EQ(bytes.mid(44, 4800), chunk);
    EXPECT_EQ(bytes.mid(44 + 2 * 4800), chunk.left(1000));
}

} // namespace
