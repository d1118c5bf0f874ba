// Re-transcription of long recordings, end to end on the Firebase emulators (Auth, Storage),
// the user's library on this computer and the fake diarizing service in a process of its own: the client's peak memory while the recording is
// downloaded, cut into pieces, encoded and sent; the CPU time the client itself spends; the
// bytes sent against the WAV's size; and whether each voice kept its label from start to end.
//
//   retranscribe_bench [MINUTES...]   # default: 10 180
//
// Starts emulators of its own (scripts/emulators.sh, by PID) in a temporary folder and stops
// them at the end. A 3-hour recording is a 518 MB WAV file in that folder while it runs.
#include "cloud/auth/firebase_auth.h"
#include "cloud/auth/memory_refresh_token_store.h"
#include "cloud/model/paths.h"
#include "cloud/storage/storage.h"
#include "retranscribe/background_retranscriber.h"
#include "store/library.h"
#include "support/await.h"
#include "support/emulator_accounts.h"
#include "support/emulators.h"
#include "two_voices.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>

using namespace nolv;
using namespace nolv::test;

namespace {

// Sums user and system CPU time of this process only, so the fake service's work in its own
// process is left out; the seconds and microseconds fields are added separately before being
// combined.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// "VmHWM" or "VmRSS" of this process, in MB.
double statusMb(const char *field)
{
    // Lines look like "VmHWM:  204800 kB": after the field name and one more character, the first
    // token is kilobytes, so 204800 / 1024 gives 200 MB; an unreadable file or a missing field
    // gives -1.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(strlen(field)) + 1).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// From now on VmHWM counts from the current RSS.
void resetPeak()
{
    // Writing "5" to clear_refs makes the kernel reset VmHWM to the current RSS; if the file
    // cannot be opened, the peak still counts from process start.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Holds the fake service process and the totals parsed from its stdout, which main compares before
// and after each job.
struct Service
{
    QProcess process;
    QUrl baseUrl;
    qint64 bytes = 0;
    int requests = 0;

    void start(const QString &program)
    {
        // A "request <index> <bytes>" line adds its third field to bytes, so "request 3 1048576"
        // adds 1048576; the first other line is taken as the base URL, and later ones are ignored.
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [this] {
            while (process.canReadLine()) {
                const QByteArray line = process.readLine().trimmed();
                if (line.startsWith("request ")) {
                    bytes += line.split(' ').value(2).toLongLong();
                    ++requests;
                } else if (baseUrl.isEmpty()) {
                    baseUrl = QUrl(QString::fromUtf8(line));
                }
            }
        });
        process.start(program, {});
        // Pumps events until the URL line has arrived, for at most 30 s; the exception reaches
        // main's catch, which still stops the emulators.
        if (!waitUntil([&] { return !baseUrl.isEmpty(); }, std::chrono::seconds(30)))
            throw std::runtime_error("the fake service did not start");
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QList<int> minutes;
    // atoi turns a non-numeric argument into 0 minutes.
    for (int i = 1; i < argc; ++i)
        minutes << atoi(argv[i]);
    if (minutes.isEmpty())
        minutes = {10, 180};

    QTemporaryDir work;
    const QString state = work.filePath(QStringLiteral("emulators"));
    const QString emulatorsScript = QStringLiteral(NOLV_EMULATORS_SCRIPT);
    // Nothing else has started yet, so a failed start can simply return.
    if (QProcess::execute(emulatorsScript, {QStringLiteral("start"), state}) != 0) {
        std::fprintf(stderr, "the emulators did not start\n");
        return 1;
    }
    qputenv("NOLV_EMULATOR_STATE", state.toUtf8());
    int exitCode = 0;
    // Any exception below sets exit code 1 but still falls through to the emulator stop at the
    // end.
    try {
        const Emulators emulators = Emulators::running();
        cloud::FirebaseAuth auth(emulators.settings(), std::make_shared<cloud::MemoryRefreshTokenStore>());
        await(auth.initialize());
        const QString uid = await(auth.signInWithGoogle(googleClaims(QJsonObject{{QStringLiteral("sub"), QStringLiteral("bench")}}), QString())).uid;
        auto library = store::Library::open({work.filePath(QStringLiteral("data")), uid, store::Library::Mode::Cloud, {}});
        cloud::Storage storage(emulators.settings(), auth);

        Service service;
        service.start(QCoreApplication::applicationDirPath() + QStringLiteral("/retranscribe_bench_service"));

        std::printf("%8s %10s %10s %8s %7s %10s %10s %10s %9s %6s %s\n", "minutes", "WAV MB", "sent MB", "sent %", "pieces", "peak MB", "base MB",
                    "client s", "wall s", "rows", "labels");
        for (int length : minutes) {
            const QString wav = work.filePath(QStringLiteral("rec_%1.wav").arg(length));
            // The length in minutes becomes milliseconds (10 gives 600000), and the fixed seed 42
            // makes each run produce the same audio.
            const TwoVoices recording = writeTwoVoiceWav(wav, qint64(length) * 60000, 42);
            const qint64 wavBytes = QFileInfo(wav).size();
            // The length is padded to five digits, so 180 gives "1700000000180", and each length
            // gets its own storage path.
            const QString stamp = QStringLiteral("17000000%1").arg(length, 5, 10, QLatin1Char('0'));
            const QString path = QStringLiteral("users/%1/recordings_src/rec_%2.wav").arg(uid, stamp);
            // After the upload the local WAV is deleted, so the job has to download the recording
            // itself.
            await(storage.putFile(path, wav, QStringLiteral("audio/wav")), std::chrono::minutes(30));
            QFile::remove(wav);
            cloud::Document transcript;
            // The id is padded with 'x' to 20 characters, so "bench10" gains 13 of them.
            transcript.id = QStringLiteral("bench%1").arg(length).leftJustified(20, u'x');
            transcript.path = cloud::model::transcriptDocPath(uid, transcript.id);
            transcript.exists = true;
            transcript.fields = {{QStringLiteral("title"), "bench"}};
            // Stores the transcript document in the library as if it came from sync, so the
            // library holds a transcript under docId.
            library->applyRemote({transcript});
            const QString docId = transcript.id;

            QTemporaryDir queueDir;
            retranscribe::RetranscriberOptions options;
            options.temporaryDirectory = work.path();
            // The library getter ignores its argument and always returns the one library opened
            // above.
            retranscribe::BackgroundRetranscriber retranscriber(
                auth, [&library](const QString &) { return library.get(); }, storage, service.baseUrl, queueDir.path(),
                                                                [] { return QStringLiteral("sk-bench"); }, options);
            QString outcome;
            QObject::connect(&retranscriber, &retranscribe::BackgroundRetranscriber::jobSettled, &retranscriber,
                             [&](const QString &, const QString &status) { outcome = status; });
            retranscriber.bootstrap();

            const qint64 bytesBefore = service.bytes;
            const int requestsBefore = service.requests;
            // Current RSS is read before resetPeak, so the printed base and peak span only this
            // job.
            const double baseMb = statusMb("VmRSS:");
            resetPeak();
            const double cpuBefore = cpuSeconds();
            QElapsedTimer wall;
            wall.start();
            await(retranscriber.enqueue(QStringLiteral("sk-bench"), docId, QStringLiteral("auto"), path));
            // The settled status is the only end signal; two hours covers the longest default
            // length.
            if (!waitUntil([&] { return !outcome.isEmpty(); }, std::chrono::hours(2)))
                throw std::runtime_error("the job did not end");
            const double clientSeconds = cpuSeconds() - cpuBefore;
            const double peakMb = statusMb("VmHWM:");
            const double wallSeconds = double(wall.elapsed()) / 1000.0;
            // The service's stdout is read asynchronously, so its request lines can still be
            // arriving when the job settles; this waits up to 5 s for at least one new line.
            waitUntil([&] { return service.requests > requestsBefore; }, std::chrono::seconds(5));

            const QList<TranscriptRow> rows = library->transcript(docId)->rows;
            QHash<QString, QString> labelOf;
            // A job only counts as consistent if it succeeded and produced exactly one row per
            // turn of the generated recording.
            bool consistent = outcome == QLatin1String("succeeded") && rows.size() == recording.turns.size();
            for (const TranscriptRow &row : rows) {
                const QString label = row.speaker.value_or(QString());
                // Rows with the same text must keep the label they had first; on first sight the
                // default is the row's own label, so that check passes.
                consistent = consistent && labelOf.value(row.text, label) == label;
                labelOf.insert(row.text, label);
            }
            // Uses decimal megabytes; the percentage divides the bytes sent by the WAV's size in
            // bytes.
            const double sentMb = double(service.bytes - bytesBefore) / 1e6;
            std::printf("%8d %10.1f %10.1f %7.1f%% %7d %10.1f %10.1f %10.1f %9.1f %6lld %s\n", length, double(wavBytes) / 1e6, sentMb,
                        100.0 * sentMb * 1e6 / double(wavBytes), service.requests - requestsBefore, peakMb, baseMb, clientSeconds, wallSeconds,
                        static_cast<long long>(rows.size()),
                        consistent ? qPrintable(QStringLiteral("%1 voices, one label each, start to end").arg(labelOf.size()))
                                   : qPrintable(QStringLiteral("NOT consistent (%1, %2 of %3 rows)").arg(outcome).arg(rows.size()).arg(recording.turns.size())));
            std::fflush(stdout);
            // Removes the upload so the next length starts from an empty path.
            await(storage.remove(path));
        }
        service.process.kill();
        service.process.waitForFinished();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "retranscribe_bench: %s\n", error.what());
        exitCode = 1;
    }
    // Runs on success and on failure alike, since the catch does not return.
    QProcess::execute(emulatorsScript, {QStringLiteral("stop"), state});
    return exitCode;
}
