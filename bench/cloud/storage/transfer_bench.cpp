// Prints the Storage client's upload and download throughput and peak memory for a 100 MiB
// file, against the local Storage emulator, for several resumable chunk sizes.
//
//   storage_transfer_bench [file size in MB (10^6 bytes), default 100 MiB] [chunk MiB ...]
// An hour's recording (24 kHz, 16-bit, mono) is about 173 MB.
#include "cloud/storage/storage.h"
#include "cloud/token_source.h"
#include "support/emulator_accounts.h"
#include "support/await.h"
#include "support/emulators.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The default is 100 MiB, which is 104,857,600 bytes, while a size given on the command line is
// read in decimal megabytes.
constexpr qint64 kDefaultFileSize = 100 * 1024 * 1024;
constexpr double kMiB = 1024.0 * 1024.0;

// Scans /proc/self/status for the line that starts with the given label and returns the first
// number after it. For example, "VmRSS:    51234 kB" gives 51234. It returns -1 if the file cannot
// be opened or no line matches.
qint64 procStatusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Resets the peak resident size to the current one and returns it (kB).
qint64 resetPeak()
{
    // On Linux, writing "5" to clear_refs sets the VmHWM high-water mark back to the current
    // resident size. A later VmHWM read then shows only the peak reached after this point.
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
    clearRefs.close();
    return procStatusKb("VmRSS:");
}

// Runs the emulator script with its action and state directory, passing the script's stderr
// through to ours. It succeeds only if the script ends normally with exit code 0 within 180000 ms
// (3 minutes); a timeout counts as failure.
bool runScript(const QString &action, const QString &stateDir)
{
    QProcess script;
    script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    script.start(QStringLiteral(NOLV_EMULATORS_SCRIPT), {action, stateDir});
    return script.waitForFinished(180000) && script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0;
}

struct Figures
{
    double seconds;
    qint64 peakGrowthKb;
};

template<typename Task>
Figures measure(Task run)
{
    // The peak is reset before the clock starts, so peakGrowthKb is the highest resident size
    // during run() minus the resident size before it.
    const qint64 before = resetPeak();
    QElapsedTimer clock;
    clock.start();
    run();
    return {clock.elapsed() / 1000.0, procStatusKb("VmHWM:") - before};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // std::atof gives 0 for text that is not a number, so such an argument falls into the usage
    // error below. For example, "173" gives 173,000,000 bytes.
    const qint64 fileSize = argc > 1 ? qint64(std::atof(argv[1]) * 1e6) : kDefaultFileSize;
    std::vector<qint64> chunks;
    for (int i = 2; i < argc; ++i)
        chunks.push_back(qint64(std::atof(argv[i]) * kMiB));
    if (chunks.empty())
        chunks = {qint64(1) << 20, qint64(4) << 20, qint64(16) << 20};
    if (fileSize <= 0) {
        std::fprintf(stderr, "usage: storage_transfer_bench [MB] [chunk MiB ...]\n");
        return 2;
    }
    QTemporaryDir work;
    QString ownState;
    // When no emulator state is given, the benchmark starts its own emulators in the temporary
    // directory and sets the variable for the rest of the process. A non-empty ownState marks that
    // they must be stopped at the end.
    if (qEnvironmentVariableIsEmpty("NOLV_EMULATOR_STATE")) {
        ownState = work.filePath(QStringLiteral("emulators"));
        if (!runScript(QStringLiteral("start"), ownState)) {
            std::fprintf(stderr, "could not start the emulators\n");
            return 1;
        }
        qputenv("NOLV_EMULATOR_STATE", ownState.toUtf8());
    }

    int result = 0;
    try {
        const auto emulators = nolv::test::Emulators::running();
        const auto user = nolv::test::signInWithGoogle(emulators, QStringLiteral("bench-user"));
        nolv::cloud::StaticTokenSource tokens(user.idToken);

        const QString source = work.filePath(QStringLiteral("recording.wav"));
        {
            QFile file(source);
            file.open(QIODevice::WriteOnly);
            QByteArray block(1024 * 1024, Qt::Uninitialized);
            // A fixed seed makes every run upload the same bytes. Random data also means the
            // content does not compress.
            QRandomGenerator generator(1);
            for (qint64 written = 0; written < fileSize; written += block.size()) {
                generator.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
                // The last block is cut to what remains. For example, 173,000,000 bytes is 164
                // full MiB blocks plus 1,033,536 bytes.
                file.write(block.constData(), std::min<qint64>(block.size(), fileSize - written));
            }
        }
        // Every chunk size uploads to the same object path, so each upload replaces the one
        // before.
        const QString path = QStringLiteral("users/%1/recordings_src/rec_1700000000000.wav").arg(user.uid);
        std::printf("file: %.1f MB; resident size before: %lld kB\n", fileSize / 1e6, procStatusKb("VmRSS:"));
        std::printf("%-14s %12s %16s\n", "operation", "MB/s", "peak RSS growth");
        for (const qint64 chunk : chunks) {
            // A new client is built for each chunk size so that one upload's setting does not
            // carry into the next.
            nolv::cloud::Storage storage(emulators.settings(), tokens);
            storage.setChunkSize(chunk);
            const Figures up = measure([&] {
                nolv::test::await(storage.putFile(path, source, QStringLiteral("audio/wav")), 600s);
            });
            // chunk >> 20 prints whole MiB only, so a 2.5 MiB chunk is shown as 2. Throughput is
            // in decimal MB/s.
            std::printf("upload %2lld MiB  %12.1f %13lld kB\n", chunk >> 20, fileSize / 1e6 / up.seconds, up.peakGrowthKb);
        }
        nolv::cloud::Storage storage(emulators.settings(), tokens);
        const QString target = work.filePath(QStringLiteral("downloaded.wav"));
        // This downloads the object left by the last upload in the list.
        const Figures down = measure([&] { nolv::test::await(storage.writeToFile(path, target), 600s); });
        std::printf("%-14s %12.1f %13lld kB\n", "download", fileSize / 1e6 / down.seconds, down.peakGrowthKb);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "bench failed: %s\n", error.what());
        result = 1;
    }
    // This runs after the catch, so emulators this process started are stopped even when the
    // benchmark throws.
    if (!ownState.isEmpty())
        runScript(QStringLiteral("stop"), ownState);
    return result;
}
