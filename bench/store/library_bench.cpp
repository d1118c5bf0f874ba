// The library on this computer at full size: 10,000 transcripts of 500 rows (5 M rows) plus one
// of 5,000 rows. Prints how long the sidebar's list takes to read, what a listed transcript
// costs in memory, how long one change takes (a rename committed and its summary read again),
// how long one long transcript takes to open, and the sizes of the file and its text index.
//
//   build/bench/store/store_library_bench [transcripts=10000] [rows=500] [folder]
//
// The file is built once (through the library's own remote path, as a first sync would) into
// <folder> (default: $TMPDIR/nolv-store-bench-<transcripts>x<rows>) and reused by later runs.
#include "cloud/model/paths.h"
#include "cloud/model/segments.h"
#include "cloud/model/transcript_doc.h"
#include "store/database.h"
#include "store/library.h"

#include "bench_figures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace nolv;
using namespace nolv::cloud;

namespace {

const QString kUid = QStringLiteral("bench");
const QString kLongId = QStringLiteral("long5000rowsxxxxxxxx");
constexpr qint64 kRowMs = 1800; // one segment: at most 1.8 s of speech
// The build writes this meta key only after every batch and the long transcript are in, so a build
// cut short leaves it unset and the next run builds again.
const QString kBuiltKey = QStringLiteral("bench-built");

using bench::Figures;
using bench::msSince;

// Words of 2 to 4 syllables; drawn with a skew toward the first ones, as speech repeats words.
class Speech
{
public:
    // A fixed seed makes the vocabulary and every sentence drawn from it the same on each run, so
    // a rebuilt file holds the same text.
    Speech() : m_random(20261217)
    {
        static const char *syllables[] = {"ka", "lo", "mi", "ne", "ro", "sa", "tu", "vi", "de", "fa", "gu", "ha", "ji", "ze", "po",
                                          "ba", "ce", "do", "el", "an", "or", "is", "um", "et", "qu", "ri", "sto", "pla", "tre", "cha"};
        // bounded(3) yields 0 to 2, so each of the 4000 words has 2 to 4 syllables; the same word
        // may come out more than once.
        for (int i = 0; i < 4000; ++i) {
            QString word;
            const int count = 2 + int(m_random.bounded(3));
            for (int s = 0; s < count; ++s)
                word += QLatin1String(syllables[m_random.bounded(int(std::size(syllables)))]);
            m_words.append(word);
        }
    }

    QString sentence()
    {
        // bounded(7) yields 0 to 6, so a sentence has 3 to 9 words.
        const int count = 3 + int(m_random.bounded(7));
        QString text;
        for (int i = 0; i < count; ++i) {
            const double u = m_random.generateDouble();
            // Cubing a uniform u in [0, 1) piles draws onto low indexes: u = 0.5 gives 0.125 ×
            // 4000 = 500, so half of all draws fall in the first eighth of the list. Since u < 1,
            // the index stays below the word count.
            const int index = int(u * u * u * double(m_words.size())); // skewed
            if (i)
                text += u' ';
            text += m_words[index];
        }
        return text;
    }

private:
    QRandomGenerator m_random;
    QStringList m_words;
};

// Rows are laid back to back, 1.7 s each with 100 ms between them: row 2 spans 3600 to 5300 ms.
// The title takes one more sentence after the rows, so every document's text depends on the order
// in which documents are made.
Document transcriptDocument(const QString &id, qint64 createdSeconds, int rowCount, Speech &speech)
{
    QList<TranscriptRow> rows;
    rows.reserve(rowCount);
    for (int i = 0; i < rowCount; ++i)
        rows.append({i * kRowMs, i * kRowMs + kRowMs - 100, speech.sentence(), std::nullopt});
    Document doc;
    doc.id = id;
    doc.path = model::transcriptDocPath(kUid, id);
    doc.exists = true;
    doc.fields = {
        {QStringLiteral("title"), QStringLiteral("Meeting %1 about %2").arg(createdSeconds % 1000).arg(speech.sentence().section(u' ', 0, 1))},
        {QStringLiteral("createdAt"), Timestamp{createdSeconds, 0}},
        {QStringLiteral("languageCode"), QStringLiteral("en")},
        {QStringLiteral("sourceId"), QStringLiteral("app:firefox")},
        {QStringLiteral("recordingStamp"), QString::number(createdSeconds * 1000)},
        {QStringLiteral("recordingSrcPath"), QStringLiteral("users/bench/recordings_src/rec_%1.wav").arg(createdSeconds * 1000)},
        {QStringLiteral("segments"), model::writeSegments(rows)},
    };
    return doc;
}

// Options not set here keep their defaults; only folder, uid and mode vary between the sections
// below.
std::unique_ptr<store::Library> openLibrary(const QString &folder, store::Library::Mode mode)
{
    store::Library::Options options;
    options.dataDirectory = folder;
    options.uid = kUid;
    options.mode = mode;
    return store::Library::open(options);
}

// Returns at once when an earlier run has already finished the build into this folder. Transcript
// n is created 1,600,000,000 + n × 3600 seconds, one hour apart. The long one is at 1,500,000,000,
// older than all of them.
void build(const QString &folder, int transcripts, int rows)
{
    auto library = openLibrary(folder, store::Library::Mode::Cloud);
    if (library->metaValue(kBuiltKey))
        return;
    std::printf("building %d transcripts x %d rows in %s (once)...\n", transcripts, rows, qPrintable(folder));
    std::fflush(stdout);
    Speech speech;
    QElapsedTimer timer;
    timer.start();
    constexpr int kBatch = 50; // documents per snapshot
    // Documents go in as snapshots of 50: with 120 transcripts the batches are 0–49, 50–99 and
    // 100–119, the last one short.
    for (int first = 0; first < transcripts; first += kBatch) {
        std::vector<Document> batch;
        for (int n = first; n < std::min(transcripts, first + kBatch); ++n)
            batch.push_back(transcriptDocument(QStringLiteral("doc%1").arg(n, 6, 10, QLatin1Char('0')).leftJustified(20, u'x'),
                                               1'600'000'000 + qint64(n) * 3600, rows, speech));
        library->applyRemote(batch);
        // Progress appears every 20 batches, i.e. every 1000 documents. The count shown includes
        // the batch just applied.
        if ((first / kBatch) % 20 == 0) {
            std::printf("  %6d transcripts, %.0f s\n", first + int(batch.size()), msSince(timer) / 1000);
            std::fflush(stdout);
        }
    }
    library->applyRemote({transcriptDocument(kLongId, 1'500'000'000, 5000, speech)});
    const double seconds = msSince(timer) / 1000;
    // The rate counts the long transcript's 5000 rows too, since the timer spans its applyRemote.
    std::printf("  built in %.0f s: %.0f rows/s through applyRemote (50 documents per transaction)\n", seconds,
                double(qint64(transcripts) * rows + 5000) / seconds);
    library->setMetaValue(kBuiltKey, QByteArrayLiteral("1"));
}

size_t heapInUse()
{
    return mallinfo2().uordblks;
}

// Returns the first column of the first result row, or an invalid QVariant when the query gives no
// row, which the callers then turn into 0.
QVariant scalar(store::Database &db, const char *sql)
{
    store::Statement query = db.prepare(sql);
    query.exec();
    return query.next() ? query.value(0) : QVariant();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int transcripts = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rows = argc > 2 ? std::atoi(argv[2]) : 500;
    const QString folder = argc > 3 ? QString::fromLocal8Bit(argv[3])
                                    : QDir::tempPath() + QStringLiteral("/nolv-store-bench-%1x%2").arg(transcripts).arg(rows);
    build(folder, transcripts, rows);
    const QString file = store::Library::filePath(folder, kUid);

    std::printf("\nlibrary: %d transcripts x %d rows + one of 5000 rows\n", transcripts, rows);

    // The sidebar's first frame: open the file and read every summary.
    Figures openAndList;
    Figures list;
    size_t perSummary = 0;
    // Ten rounds, each reopening the file, so every round pays the full open plus the read.
    for (int i = 0; i < 10; ++i) {
        QElapsedTimer timer;
        timer.start();
        auto library = openLibrary(folder, store::Library::Mode::Cloud);
        // Taken after the open, so the per-summary figure counts only the summaries list that is
        // held, not the library's own state.
        const size_t before = heapInUse();
        QElapsedTimer listTimer;
        listTimer.start();
        const QList<store::TranscriptSummary> summaries = library->summaries();
        list.add(msSince(listTimer));
        openAndList.add(msSince(timer));
        // std::max keeps the division defined on an empty list. With the defaults it divides by
        // 10,001 summaries.
        perSummary = (heapInUse() - before) / size_t(std::max<qsizetype>(1, summaries.size()));
        // One summary is expected per transcript plus the long one.
        if (summaries.size() != transcripts + 1)
            std::printf("  unexpected: %lld summaries\n", qlonglong(summaries.size()));
    }
    openAndList.print("open the file + read all summaries");
    list.print("read all summaries (summaries())");
    std::printf("  %-46s %zu bytes per summary (heap, list held)\n", "memory", perSummary);

    // One change: a rename committed (cloud mode: with its pending entry; local mode: alone),
    // its notification handled by reading the summary again.
    for (const auto mode : {store::Library::Mode::Cloud, store::Library::Mode::Local}) {
        auto library = openLibrary(folder, mode);
        // The renamed transcript is picked by position, from the middle of the summary list.
        const QString id = library->summaries().value(transcripts / 2).id;
        std::optional<store::TranscriptSummary> seen;
        QObject::connect(library.get(), &store::Library::transcriptsChanged, library.get(),
                         [&](const store::TranscriptChanges &changes) { seen = library->summary(changes.changed.value(0)); });
        Figures change;
        for (int i = 0; i < 300; ++i) {
            QElapsedTimer timer;
            timer.start();
            library->write({model::transcriptTitleWrite(kUid, id, QStringLiteral("Renamed %1").arg(i))});
            change.add(msSince(timer));
        }
        if (!seen || seen->displayTitle != QStringLiteral("Renamed 299"))
            std::printf("  unexpected: the change was not seen\n");
        change.print(mode == store::Library::Mode::Cloud ? "one rename + summary re-read (cloud mode)" : "one rename + summary re-read (local mode)");
        // Pending entries are acknowledged one by one until none is left, so the file, which later
        // runs reuse, does not gather them from run to run.
        while (auto pending = library->nextPending())
            library->acknowledgePending(pending->seq);
    }

    // A snapshot from the service that repeats a document unchanged (rows skipped by hash).
    {
        auto library = openLibrary(folder, store::Library::Mode::Cloud);
        Document same;
        same.id = kLongId;
        same.path = model::transcriptDocPath(kUid, kLongId);
        same.exists = true;
        // The stored fields, segments included, are sent back as they are, so each snapshot
        // repeats the document unchanged. The dereference relies on the build having stored
        // kLongId.
        same.fields = *library->fieldsWithSegments(kLongId);
        Figures remote;
        for (int i = 0; i < 20; ++i) {
            QElapsedTimer timer;
            timer.start();
            library->applyRemote({same});
            remote.add(msSince(timer));
        }
        remote.print("remote snapshot of the 5000-row doc, unchanged");
    }

    // Opening a long transcript.
    {
        auto library = openLibrary(folder, store::Library::Mode::Cloud);
        Figures open5000;
        Figures open500;
        const QString id500 = library->summaries().value(1).id;
        for (int i = 0; i < 20; ++i) {
            QElapsedTimer timer;
            timer.start();
            const auto transcript = library->transcript(kLongId);
            open5000.add(msSince(timer));
            if (!transcript || transcript->rows.size() != 5000)
                std::printf("  unexpected: the long transcript has %lld rows\n", transcript ? qlonglong(transcript->rows.size()) : -1LL);
            // Restarting the timer times the 500-row read on its own, apart from the 5000-row one.
            timer.restart();
            library->transcript(id500);
            open500.add(msSince(timer));
        }
        open5000.print("read one transcript of 5000 rows");
        open500.print("read one transcript of 500 rows");

        Figures search;
        int hits = 0;
        for (const char *query : {"kaka", "lomi nero", "sato", "vide", "plaqu"}) {
            QElapsedTimer timer;
            timer.start();
            // One timing per query; hits adds up how many transcripts each query matched.
            hits += int(library->search(QString::fromLatin1(query)).size());
            search.add(msSince(timer));
        }
        search.print("full-text search (every matching transcript)");
    }

    // Sizes.
    {
        const auto db = store::Database::open(file);
        const qint64 rowCount = scalar(*db, "SELECT count(*) FROM rows").toLongLong();
        // Adding 100 ms per row puts back the gap after each row, so every row counts as 1.8 s.
        // With the defaults, 5,005,000 rows × 1.8 s = 9,009,000 s, about 2502.5 hours.
        const double hours = scalar(*db, "SELECT sum(end_ms - start_ms) + 100 * count(*) FROM rows").toDouble() / 3'600'000.0;
        // dbstat reports each page of the file with its size. The LIKE patterns gather the
        // full-text tables together with the tables whose names start with theirs.
        const double fts = scalar(*db, "SELECT sum(pgsize) FROM dbstat WHERE name LIKE 'rows_fts%' OR name LIKE 'titles_fts%'").toDouble();
        const double rowsTable = scalar(*db, "SELECT sum(pgsize) FROM dbstat WHERE name = 'rows' OR name LIKE 'sqlite_autoindex_rows%'").toDouble();
        // The CAST to BLOB makes length count bytes of the stored text rather than characters.
        const double textBytes = scalar(*db, "SELECT sum(length(CAST(text AS BLOB))) FROM rows").toDouble();
        const double mib = 1024.0 * 1024.0;
        std::printf("  %-46s %lld rows, %.0f hours of transcript (%.1f KiB of row text per hour)\n", "content", qlonglong(rowCount), hours,
                    textBytes / hours / 1024.0);
        std::printf("  %-46s %.1f MiB total, %.1f KiB per hour of transcript\n", "full-text index (rows_fts + titles_fts)", fts / mib,
                    fts / hours / 1024.0);
        std::printf("  %-46s %.1f MiB total, %.1f KiB per hour of transcript\n", "rows table + its (transcript, position) index",
                    rowsTable / mib, rowsTable / hours / 1024.0);
        // The write-ahead log is a separate file next to the database; when it does not exist,
        // QFileInfo reports size 0.
        std::printf("  %-46s %.1f MiB (+ %.1f MiB write-ahead log)\n", "file size", double(QFileInfo(file).size()) / mib,
                    double(QFileInfo(file + QStringLiteral("-wal")).size()) / mib);
    }
    return 0;
}
