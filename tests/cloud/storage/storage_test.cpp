/*
 * Integration tests of Storage against the Storage and Auth emulators. Each test's SetUp wipes the
 * emulators, signs in a fresh Google account, and builds a Storage over a StaticTokenSource
 * holding that account's ID token; users/<uid> is that account's own folder. Storage's coroutine
 * tasks are run to completion with await. Results are checked directly, and failures through the
 * CloudError code that errorCode extracts. The tests cover round trips on both upload paths,
 * replacement, public download addresses, not-found and permission errors, local read failures,
 * retry limits, and peak memory while moving a 100 MB file.
 */
#include "cloud/cloud_error.h"
#include "cloud/storage/storage.h"
#include "cloud/token_source.h"
#include "env/settings.h"
#include "support/emulator_accounts.h"
#include "support/await.h"
#include "support/emulators.h"

#include <QCoroNetworkReply>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using nolv::cloud::CloudError;
using nolv::cloud::CustomMetadata;
using nolv::cloud::StaticTokenSource;
using nolv::cloud::Storage;
using nolv::cloud::StorageMetadata;
using nolv::test::await;

namespace {

// The content depends only on size and seed, so a given case always writes the same bytes; size 0
// gives an empty array. Qt::Uninitialized skips zero-filling because every byte is set below.
QByteArray randomBytes(qint64 size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char(generator.bounded(256));
    return bytes;
}

// Returns an empty array when the file cannot be opened, so a missing file compares equal to empty
// content.
QByteArray readAll(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// The ASSERTs here return only from this helper; the calling test goes on running after a failed
// write.
void writeFile(const QString &file, const QByteArray &bytes)
{
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// The failure code of an operation that is expected to fail.
template<typename T>
QString errorCode(QCoro::Task<T> task)
{
    // Only a CloudError is caught; any other exception propagates out of the test. A task that
    // succeeds yields "(no error)", so a failed EXPECT_EQ shows that the operation did not fail.
    try {
        await(std::move(task));
    } catch (const CloudError &error) {
        return error.code();
    }
    return QStringLiteral("(no error)");
}

// A field of /proc/self/status, in kB.
qint64 procStatusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // Read whole: a /proc file reports size 0, so atEnd() cannot be trusted.
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

class StorageTest : public ::testing::Test
{
protected:
    // The emulators are wiped before the sign-in, so every test starts with a newly created
    // account and an empty bucket. tokens is declared before storage, so storage, which is given
    // *tokens, is destroyed first.
    void SetUp() override
    {
        emulators = nolv::test::Emulators::running();
        emulators.wipe();
        user = nolv::test::signInWithGoogle(emulators, QStringLiteral("google-ann"));
        tokens = std::make_unique<StaticTokenSource>(user.idToken);
        storage = std::make_unique<Storage>(emulators.settings(), *tokens);
        ASSERT_TRUE(dir.isValid());
    }

    // Paths under this prefix belong to the signed-in user; OtherUsersFolderIsRefused shows that
    // other prefixes are refused.
    QString userPath(const QString &rest) const { return QStringLiteral("users/%1/%2").arg(user.uid, rest); }
    QString localFile(const QString &name) const { return dir.filePath(name); }

    nolv::test::Emulators emulators;
    nolv::test::SignedInUser user;
    std::unique_ptr<StaticTokenSource> tokens;
    std::unique_ptr<Storage> storage;
    QTemporaryDir dir;
};

TEST_F(StorageTest, BaseUrlPointsAtTheEmulatorBucket)
{
    // The bucket and the REST base come from the emulator settings; the base ends in /o, the
    // object collection.
    EXPECT_EQ(storage->bucket(), QStringLiteral("demo-nolv.appspot.com"));
    EXPECT_EQ(storage->baseUrl().toString(),
              QStringLiteral("http://%1/v0/b/demo-nolv.appspot.com/o").arg(emulators.storageHost));
}

// Sizes on both sides of the multipart/resumable switch, with chunks small enough that the
// resumable cases take several of them (and one ends exactly on a chunk boundary).
TEST_F(StorageTest, FileRoundTripKeepsBytesAndMetadata)
{
    // 65536 and 65537 straddle the threshold, so one of them takes each upload path.
    storage->setResumableThreshold(64 * 1024);
    // With 100000-byte chunks, 300000 ends exactly after three chunks, and 345678 takes three full
    // chunks plus 45678 bytes.
    storage->setChunkSize(100000); // the emulator's granularity is 10000 bytes
    const CustomMetadata custom{{QStringLiteral("sourceId"), QStringLiteral("alsa_output.pci-0000 00 1f.3")},
                                {QStringLiteral("languageCode"), QStringLiteral("fr")}};
    for (const qint64 size : {qint64(0), qint64(44), qint64(64 * 1024), qint64(64 * 1024 + 1), qint64(300000), qint64(345678)}) {
        SCOPED_TRACE(size);
        // Seeding with the size gives each case different but reproducible content.
        const QByteArray bytes = randomBytes(size, quint32(size));
        const QString source = localFile(QStringLiteral("in_%1.wav").arg(size));
        writeFile(source, bytes);
        // The name holds a space, '+', '&', '?', '#' and 'ü', which must survive encoding into the
        // object path; adding size to the stamp keeps the names apart.
        const QString path = userPath(QStringLiteral("recordings_src/rec_%1 +&?#ü.wav").arg(1700000000000 + size));

        const StorageMetadata uploaded = await(storage->putFile(path, source, QStringLiteral("audio/wav"), custom));
        EXPECT_EQ(uploaded.name, path);
        EXPECT_EQ(uploaded.bucket, QStringLiteral("demo-nolv.appspot.com"));
        EXPECT_EQ(uploaded.size, size);
        EXPECT_EQ(uploaded.contentType, QStringLiteral("audio/wav"));
        EXPECT_EQ(uploaded.customMetadata, custom);
        // A fresh upload carries exactly one download token.
        EXPECT_EQ(uploaded.downloadTokens.size(), 1);
        EXPECT_TRUE(uploaded.timeCreated.isValid());
        EXPECT_EQ(uploaded.timeCreated.timeSpec(), Qt::UTC);
        EXPECT_TRUE(uploaded.updated.isValid());
        // md5Hash is the base64 of the raw MD5 digest, computed here from the local bytes.
        EXPECT_EQ(uploaded.md5Hash, QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toBase64()));

        const StorageMetadata looked = await(storage->metadata(path));
        EXPECT_EQ(looked.name, path);
        EXPECT_EQ(looked.size, size);
        EXPECT_EQ(looked.customMetadata, custom);
        // A later metadata lookup reports the same token and creation time as the upload did.
        EXPECT_EQ(looked.downloadTokens, uploaded.downloadTokens);
        EXPECT_EQ(looked.timeCreated, uploaded.timeCreated);

        const QString target = localFile(QStringLiteral("out_%1.wav").arg(size));
        // writeToFile resolves to the number of bytes written to the target.
        EXPECT_EQ(await(storage->writeToFile(path, target)), size);
        EXPECT_EQ(readAll(target), bytes);
    }
}

TEST_F(StorageTest, BytesUploadReplacesTheObject)
{
    const QString path = userPath(QStringLiteral("profile/photo.jpg"));
    await(storage->putData(path, QByteArray("first"), QStringLiteral("image/jpeg")));
    // The second upload passes no custom metadata and its result has none. The object is replaced
    // as a whole, not merged.
    const StorageMetadata second = await(storage->putData(path, QByteArray("second!"), QStringLiteral("image/jpeg")));
    EXPECT_EQ(second.size, 7);
    EXPECT_TRUE(second.customMetadata.isEmpty());
    const QString target = localFile(QStringLiteral("photo.jpg"));
    // The stale content is longer than "second!", so an overwrite in place would leave trailing
    // bytes behind; the exact comparison below rules that out.
    writeFile(target, "stale content that must go");
    await(storage->writeToFile(path, target));
    EXPECT_EQ(readAll(target), QByteArray("second!"));
}

// The download address is what the player loads: plain HTTP, no sign-in, Range for seeking.
TEST_F(StorageTest, DownloadAddressServesTheObjectWithoutSignIn)
{
    const QString path = userPath(QStringLiteral("recordings/rec_1700000000000.mp3"));
    const QByteArray bytes = randomBytes(5000, 7);
    const StorageMetadata meta = await(storage->putData(path, bytes, QStringLiteral("audio/mpeg")));
    const QUrl url = await(storage->downloadUrl(path));
    EXPECT_EQ(url.scheme(), QStringLiteral("http"));
    // The token in the address is the object's download token, which is what lets the plain GET
    // below work without an Authorization header.
    EXPECT_TRUE(url.toString(QUrl::FullyEncoded).contains(QStringLiteral("alt=media&token=") + meta.downloadTokens.first()));

    QNetworkAccessManager network;
    // Returns the HTTP status and the body. deleteLater only takes effect when the event loop next
    // runs, so reading the reply after it is still valid here.
    const auto get = [&](QByteArray range) {
        QNetworkRequest request(url);
        if (!range.isEmpty())
            request.setRawHeader("Range", range);
        QNetworkReply *reply = network.get(request);
        await([](QNetworkReply *r) -> QCoro::Task<> { co_await qCoro(r).waitForFinished(); }(reply));
        reply->deleteLater();
        return std::make_pair(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll());
    };
    EXPECT_EQ(get({}), std::make_pair(200, bytes));
    // Range bounds are inclusive, so bytes=1000-1999 is 1000 bytes, answered with 206 Partial
    // Content.
    EXPECT_EQ(get("bytes=1000-1999"), std::make_pair(206, bytes.mid(1000, 1000)));
}

TEST_F(StorageTest, MissingObjectIsObjectNotFound)
{
    const QString path = userPath(QStringLiteral("recordings/rec_1700000000000.mp3"));
    EXPECT_EQ(errorCode(storage->metadata(path)), QStringLiteral("object-not-found"));
    EXPECT_EQ(errorCode(storage->remove(path)), QStringLiteral("object-not-found"));
    EXPECT_EQ(errorCode(storage->downloadUrl(path)), QStringLiteral("object-not-found"));

    const QString target = localFile(QStringLiteral("never.mp3"));
    EXPECT_EQ(errorCode(storage->writeToFile(path, target)), QStringLiteral("object-not-found"));
    // A download that fails creates no local file.
    EXPECT_FALSE(QFile::exists(target));
    // A file that was there before a failed download is left as it was.
    writeFile(target, "kept");
    EXPECT_EQ(errorCode(storage->writeToFile(path, target)), QStringLiteral("object-not-found"));
    EXPECT_EQ(readAll(target), QByteArray("kept"));
}

TEST_F(StorageTest, DeleteRemovesTheObject)
{
    const QString path = userPath(QStringLiteral("recordings_src/rec_1700000000000.wav"));
    await(storage->putData(path, QByteArray(200, 'x'), QStringLiteral("audio/wav")));
    await(storage->remove(path));
    EXPECT_EQ(errorCode(storage->metadata(path)), QStringLiteral("object-not-found"));
}

TEST_F(StorageTest, OtherUsersFolderIsRefused)
{
    // Bob uploads into his own folder first, so every refusal below concerns an object that
    // exists.
    const nolv::test::SignedInUser bob = nolv::test::signInWithGoogle(emulators, QStringLiteral("google-bob"));
    const QString bobsPath = QStringLiteral("users/%1/profile/photo.jpg").arg(bob.uid);
    StaticTokenSource bobTokens(bob.idToken);
    Storage bobStorage(emulators.settings(), bobTokens);
    await(bobStorage.putData(bobsPath, QByteArray("bob"), QStringLiteral("image/jpeg")));

    EXPECT_EQ(errorCode(storage->metadata(bobsPath)), QStringLiteral("unauthorized"));
    EXPECT_EQ(errorCode(storage->putData(bobsPath, QByteArray("ann"), QStringLiteral("image/jpeg"))), QStringLiteral("unauthorized"));
    EXPECT_EQ(errorCode(storage->remove(bobsPath)), QStringLiteral("unauthorized"));
    EXPECT_EQ(errorCode(storage->writeToFile(bobsPath, localFile(QStringLiteral("b.jpg")))), QStringLiteral("unauthorized"));
    // A large upload is refused at its start, before any byte of the file is sent.
    storage->setResumableThreshold(0);
    writeFile(localFile(QStringLiteral("big.wav")), QByteArray(1000, 'a'));
    EXPECT_EQ(errorCode(storage->putFile(bobsPath, localFile(QStringLiteral("big.wav")), QStringLiteral("audio/wav"))),
              QStringLiteral("unauthorized"));
    // Nobody signed in: nothing at all.
    StaticTokenSource noOne{QString()};
    Storage anonymous(emulators.settings(), noOne);
    EXPECT_EQ(errorCode(anonymous.metadata(bobsPath)), QStringLiteral("unauthorized"));

    // Bob's object still has its 3 bytes, so none of Ann's refused writes or deletes changed it.
    EXPECT_EQ(await(bobStorage.metadata(bobsPath)).size, 3);
}

TEST_F(StorageTest, UnreadableLocalFileFailsBeforeAnyRequest)
{
    // Against a port nothing listens on, any request would end in "retry-limit-exceeded".
    nolv::env::Settings settings = emulators.settings();
    settings.emulators.storage = QStringLiteral("127.0.0.1:1");
    Storage unreachable(settings, *tokens);
    // All retry times are zero, so any request sent would fail at once instead of waiting.
    unreachable.setMaxOperationRetryTime(0ms);
    unreachable.setMaxUploadRetryTime(0ms);
    // absent.wav was never written. "unknown" rather than "retry-limit-exceeded" shows that
    // opening the local file failed before any request.
    EXPECT_EQ(errorCode(unreachable.putFile(userPath(QStringLiteral("x.wav")), localFile(QStringLiteral("absent.wav")), QStringLiteral("audio/wav"))),
              QStringLiteral("unknown"));
}

TEST_F(StorageTest, UnreachableServiceEndsWithRetryLimitExceeded)
{
    // A port that nothing listens on: every attempt fails to connect.
    nolv::env::Settings settings = emulators.settings();
    settings.emulators.storage = QStringLiteral("127.0.0.1:1");
    Storage unreachable(settings, *tokens);
    unreachable.setMaxOperationRetryTime(1500ms); // room for at most one pause (1 to 2 s)
    // Each kind of operation has its own limit. Setting upload and download to zero keeps putData
    // and writeToFile from waiting, and all three calls still end with retry-limit-exceeded.
    unreachable.setMaxUploadRetryTime(0ms);
    unreachable.setMaxDownloadRetryTime(0ms);
    EXPECT_EQ(errorCode(unreachable.metadata(userPath(QStringLiteral("a")))), QStringLiteral("retry-limit-exceeded"));
    EXPECT_EQ(errorCode(unreachable.putData(userPath(QStringLiteral("a")), "x", QStringLiteral("text/plain"))),
              QStringLiteral("retry-limit-exceeded"));
    EXPECT_EQ(errorCode(unreachable.writeToFile(userPath(QStringLiteral("a")), localFile(QStringLiteral("a")))),
              QStringLiteral("retry-limit-exceeded"));
}

// Starts the peak resident size over from the current size (Linux: writing 5 to clear_refs
// resets VmHWM) and returns the size to measure growth from, in kB.
qint64 resetPeakRss()
{
    // If clear_refs cannot be written, the old peak VmHWM is returned, so growth is measured from
    // that peak instead of the current size.
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    const bool reset = clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
    clearRefs.close();
    return reset ? procStatusKb("VmRSS:") : procStatusKb("VmHWM:");
}

// A one-hour recording is about 173 MB: moving a 100 MB file must not hold it in memory.
TEST_F(StorageTest, LargeFileTransfersKeepMemoryFlat)
{
    // The allowed growth in peak resident size, 40 MiB, is well under the 100 MiB file, so holding
    // the whole file in memory fails the test.
    constexpr qint64 kSize = 100 * 1024 * 1024;
    constexpr qint64 kBoundKb = 40 * 1024;
    const QString source = localFile(QStringLiteral("long.wav"));
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // One 1 MiB block is written 100 times, so writing the file does not hold 100 MiB either.
        // The enclosing scope closes the file before the upload.
        const QByteArray block = randomBytes(1024 * 1024, 99);
        for (qint64 written = 0; written < kSize; written += block.size())
            ASSERT_EQ(f.write(block), block.size());
    }
    const QString path = userPath(QStringLiteral("recordings_src/rec_1700000000000.wav"));

    qint64 before = resetPeakRss();
    // A result of -1 means /proc could not be read, so the measurement cannot work there.
    ASSERT_GT(before, 0);
    // The default await timeout is raised to 300 s for a transfer of this size.
    const StorageMetadata meta = await(storage->putFile(path, source, QStringLiteral("audio/wav")), 300s);
    const qint64 uploadGrowthKb = procStatusKb("VmHWM:") - before;
    EXPECT_EQ(meta.size, kSize);
    EXPECT_LT(uploadGrowthKb, kBoundKb) << "upload: peak RSS grew by " << uploadGrowthKb << " kB";

    before = resetPeakRss();
    EXPECT_EQ(await(storage->writeToFile(path, localFile(QStringLiteral("back.wav"))), 300s), kSize);
    const qint64 downloadGrowthKb = procStatusKb("VmHWM:") - before;
    EXPECT_LT(downloadGrowthKb, kBoundKb) << "download: peak RSS grew by " << downloadGrowthKb << " kB";
    // The downloaded file's size on disk is checked too, not just the byte count writeToFile
    // reports.
    EXPECT_EQ(QFileInfo(localFile(QStringLiteral("back.wav"))).size(), kSize);
}

} // namespace
