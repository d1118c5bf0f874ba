/*
 * Tests the upload queue file: its compact JSON encoding, a write and read-back into a directory
 * it has to create, which damaged contents reading accepts or stops at, and that a write cut short
 * leaves the earlier file as it was. Helpers build items from 13-digit stamps, plant raw bytes
 * without going through the class, and read files back directly. FileSizeLimit forces a write to
 * fail only while it is in scope, so it must be destroyed before the follow-up write that is
 * expected to succeed.
 */
#include "upload/upload_queue_file.h"

#include "core/exception.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using nolv::cloud::model::RecordingStamp;
using nolv::upload::UploadQueueFile;
using nolv::upload::UploadQueueItem;

namespace {

// Yields an empty array when the file cannot be opened, so a missing file compares equal to an
// empty one.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes bytes exactly as given, so tests can plant contents the class would never write itself; a
// failed ASSERT here returns only from this helper, not from the calling test.
void writeRaw(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The parse result is dereferenced unchecked, so callers must pass a stamp the parser accepts;
// every stamp used here has 13 digits.
RecordingStamp recordingStamp(const QString &digits)
{
    return *RecordingStamp::parse(digits);
}

// The space in the path and the non-ASCII letter in the uid make encoding and read-back cover
// escaping and UTF-8.
UploadQueueItem item(const QString &stamp, int attempts = 0)
{
    return {QStringLiteral("/tmp/nolv rec/nolv_%1.wav").arg(stamp), QStringLiteral("uid-ä"), recordingStamp(stamp), QStringLiteral("alsa_output.pci"),
            QStringLiteral("fr"), attempts};
}

// Lowers this process's file size limit while alive: writes beyond it fail (EFBIG), as on a
// full disk. Works for root too, which file permissions do not.
class FileSizeLimit
{
public:
    // Ignoring SIGXFSZ makes an over-limit write return an error instead of the signal's default
    // action ending the test process. Only the soft limit is lowered and the hard limit is kept,
    // so the destructor can raise the soft limit back.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

TEST(UploadQueueFileTest, EncodesCompactlyWithKeysInOrder)
{
    EXPECT_EQ(UploadQueueFile::encode({}), QByteArray("[]"));
    // Pins the key order (wavPath, uid, stamp, sourceId, languageCode, attempts) and the absence
    // of whitespace; the ä appears as raw UTF-8 bytes, not as an escape.
    EXPECT_EQ(UploadQueueFile::encode({item(QStringLiteral("1700000000001")), item(QStringLiteral("1700000000002"), 3)}),
              QStringLiteral(R"([{"wavPath":"/tmp/nolv rec/nolv_1700000000001.wav","uid":"uid-ä","stamp":"1700000000001",)"
                             R"("sourceId":"alsa_output.pci","languageCode":"fr","attempts":0},)"
                             R"({"wavPath":"/tmp/nolv rec/nolv_1700000000002.wav","uid":"uid-ä","stamp":"1700000000002",)"
                             R"("sourceId":"alsa_output.pci","languageCode":"fr","attempts":3}])")
                  .toUtf8());
}

TEST(UploadQueueFileTest, WritesAndReadsBackCreatingTheDirectory)
{
    QTemporaryDir dir;
    // The constructor takes a directory and the file name is appended to it; "app/data" does not
    // exist yet, so write must create it.
    UploadQueueFile file(dir.filePath(QStringLiteral("app/data")));
    EXPECT_EQ(file.path(), dir.filePath(QStringLiteral("app/data/nolv_upload_queue.json")));
    EXPECT_FALSE(file.exists());
    const QList<UploadQueueItem> items{item(QStringLiteral("1700000000001")), item(QStringLiteral("1700000000002"), 4)};
    file.write(items);
    EXPECT_TRUE(file.exists());
    const UploadQueueFile::Contents contents = file.read();
    EXPECT_EQ(contents.items, items);
    EXPECT_FALSE(contents.error);
    // An empty queue is kept as a file holding "[]" rather than having the file removed.
    file.write({});
    EXPECT_EQ(readAll(file.path()), QByteArray("[]"));
}

// What a queue file may hold, and what reading it keeps: the entries before the first bad one.
TEST(UploadQueueFileTest, ReadingToleratesWhatTheFormatAllowsAndStopsAtTheFirstBadEntry)
{
    const QByteArray good = R"({"wavPath":"/a.wav","uid":"u","stamp":"1700000000000","sourceId":"s","languageCode":"de","attempts":1})";
    const UploadQueueItem goodItem{QStringLiteral("/a.wav"), QStringLiteral("u"), recordingStamp(QStringLiteral("1700000000000")),
                                   QStringLiteral("s"), QStringLiteral("de"), 1};
    const auto bare = [](int attempts) {
        return UploadQueueItem{QStringLiteral("/b.wav"), QStringLiteral("u"), recordingStamp(QStringLiteral("1700000000001")), QString(),
                               QStringLiteral("auto"), attempts};
    };
    struct Case
    {
        const char *name;
        QByteArray content;
        QList<UploadQueueItem> items;
        bool fails;
    };
    // Each case pairs raw content with the items read should keep and whether it reports an error.
    // A bad entry keeps only what precedes it: [good,7,good] yields goodItem alone, while a bad
    // first entry yields nothing. Attempts are clamped: 3.99 gives 3, 1e300 gives INT_MAX, and -4
    // gives 0.
    const QList<Case> cases{
        {"older entry without sourceId and languageCode, attempts as a real",
         R"([{"wavPath":"/b.wav","uid":"u","stamp":"1700000000001","attempts":2.0}])", {bare(2)}, false},
        {"nulls read as their defaults",
         R"([{"wavPath":"/b.wav","uid":"u","stamp":"1700000000001","sourceId":null,"languageCode":null,"attempts":null}])", {bare(0)}, false},
        {"attempts missing", R"([{"wavPath":"/b.wav","uid":"u","stamp":"1700000000001"}])", {bare(0)}, false},
        {"integer part of attempts", R"([{"wavPath":"/b.wav","uid":"u","stamp":"1700000000001","attempts":3.99}])", {bare(3)}, false},
        {"huge attempts stay in range", R"([{"wavPath":"/b.wav","uid":"u","stamp":"1700000000001","attempts":1e300}])",
         {bare(INT_MAX)}, false},
        {"negative attempts count as none", R"([{"wavPath":"/b.wav","uid":"u","stamp":"1700000000001","attempts":-4}])", {bare(0)}, false},
        {"empty array", "[]", {}, false},
        {"element that is not an object", "[" + good + ",7," + good + "]", {goodItem}, true},
        {"element without wavPath", "[" + good + R"(,{"uid":"u","stamp":"1700000000001"},)" + good + "]", {goodItem}, true},
        {"stamp that is not a string", R"([{"wavPath":"/b.wav","uid":"u","stamp":1700000000001}])", {}, true},
        {"attempts that is not a number", "[" + good + R"(,{"wavPath":"/b.wav","uid":"u","stamp":"1700000000001","attempts":"2"}])", {goodItem}, true},
        {"sourceId that is not a string", R"([{"wavPath":"/b.wav","uid":"u","stamp":"1700000000001","sourceId":5}])", {}, true},
        {"stamp that would lead out of the user's folders", "[" + good + R"(,{"wavPath":"/b.wav","uid":"u","stamp":"1700000000001/../../x"}])", {goodItem}, true},
        {"stamp too short to be one", R"([{"wavPath":"/b.wav","uid":"u","stamp":"170000"}])", {}, true},
        {"not an array", R"({"wavPath":"/b.wav"})", {}, true},
        {"malformed JSON", "[" + good + ",", {}, true},
        {"empty file", "", {}, true},
    };
    QTemporaryDir dir;
    UploadQueueFile file(dir.path());
    // One path serves every case; writeRaw truncates, so no case sees an earlier case's bytes.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeRaw(file.path(), c.content);
        const UploadQueueFile::Contents contents = file.read();
        EXPECT_EQ(contents.items, c.items);
        // On a mismatch the error text is printed, which shows why an entry was rejected.
        EXPECT_EQ(contents.error.has_value(), c.fails) << contents.error.value_or(QString()).toStdString();
    }
}

// A write that cannot complete (here: the file size limit, as a full disk would) leaves the
// previous queue file whole; writing in place would have left it cut short.
TEST(UploadQueueFileTest, FailedWriteLeavesThePreviousFileIntact)
{
    QTemporaryDir dir;
    UploadQueueFile file(dir.path());
    const QList<UploadQueueItem> before{item(QStringLiteral("1700000000001"))};
    file.write(before);
    const QByteArray saved = readAll(file.path());

    QList<UploadQueueItem> longer;
    // Fifty items with stamps 1700000000000 to 1700000000049 encode to far more than the saved
    // size plus 10 bytes, so this write must hit the limit.
    for (int i = 0; i < 50; ++i)
        longer.append(item(QString::number(1700000000000 + i)));
    {
        // The braces end the limit before the checks and before the final write, which would
        // otherwise fail as well.
        FileSizeLimit limit(saved.size() + 10);
        EXPECT_THROW(file.write(longer), nolv::Exception);
    }
    EXPECT_EQ(readAll(file.path()), saved);
    EXPECT_EQ(file.read().items, before);
    // Only the queue file may remain, so whatever file the failed write used has been removed.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QString(UploadQueueFile::fileName)}) << "no temporary file is left";

    // With the limit gone, the same write succeeds, so the earlier failure came from the limit
    // alone.
    file.write(longer);
    EXPECT_EQ(file.read().items, longer);
}

} // namespace
