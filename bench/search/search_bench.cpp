// The library search at full size: 10,000 transcripts of 500 rows (5 M rows, ~5 s of speech
// each). Prints, for several kinds of query typed one key at a time, how long a keystroke takes
// until its results are ready (p50/p95): the search with its marked lines, as the search thread
// does it, and through the list model (thread hop and list update included). Then the size of
// the text index per hour of transcript.
//
//   build/bench/search/search_bench [transcripts=10000] [rows=500] [folder]
//
// The library is built once into <folder> (default: this program's build folder) and reused.
// It is written straight into the store's tables (with the store's own schema and triggers,
// as a first sync leaves them), which takes minutes where the library's write path takes half
// an hour. Its words follow Zipf's law over a vocabulary of common English words, invented
// names and a few accented words, as speech does.
#include "search/library_search_model.h"
#include "search/search_result.h"
#include "store/database.h"
#include "store/field_json.h"
#include "store/library.h"
#include "store/text_search.h"

#include "bench_figures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
#include <QRandomGenerator>
#include <QSignalSpy>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace nolv;

namespace {

const QString kUid = QStringLiteral("bench");
const QString kBuiltKey = QStringLiteral("search-bench-built");
constexpr qint64 kRowMs = 5000;

using bench::Figures;
using bench::msSince;

// Words drawn by Zipf's law (rank r with weight 1/r): the most common English words first, then
// invented ones (names, rarer words), with some accented words among them.
class Speech
{
public:
    Speech() : m_random(20261217)
    {
        static const char *common[] = {
            "the", "and", "to", "of", "a", "I", "you", "it", "that", "is", "we", "in", "so", "this", "for", "on", "be", "have",
            "like", "just", "what", "they", "was", "not", "but", "with", "do", "are", "can", "know", "think", "all", "about", "there",
            "if", "at", "going", "right", "one", "yeah", "get", "people", "me", "really", "at", "would", "my", "our", "out", "time",
            "more", "now", "then", "see", "how", "because", "some", "when", "want", "which", "work", "make", "also", "thing", "other",
            "good", "said", "need", "project", "meeting", "team", "budget", "question", "customer", "release", "design", "review",
            "week", "today", "morning", "number", "point", "data", "plan", "call", "idea", "problem", "report", "change", "start",
            "transcript", "transcription", "recording", "library", "search", "feature", "product", "market", "sales", "quarter",
            "café", "déjà", "réunion", "naïve", "résumé", "coöperate", "façade", "Zürich", "São", "Málaga"};
        for (const char *word : common)
            m_words.append(QString::fromUtf8(word));
        static const char *syllables[] = {"ka", "lo", "mi", "ne", "ro", "sa", "tu", "vi", "de", "fa", "gu", "ha", "ji", "ze", "po",
                                          "ba", "ce", "do", "el", "an", "or", "is", "um", "et", "qu", "ri", "sto", "pla", "tre", "cha"};
        while (m_words.size() < 30000) {
            QString word;
            const int count = 2 + int(m_random.bounded(3));
            for (int s = 0; s < count; ++s)
                word += QLatin1String(syllables[m_random.bounded(int(std::size(syllables)))]);
            m_words.append(word);
        }
        double total = 0;
        for (int rank = 1; rank <= m_words.size(); ++rank)
            m_cumulative.push_back(total += 1.0 / rank);
    }

    const QString &word(int rank) const { return m_words[rank]; }

    QString sentence(int minWords, int maxWords)
    {
        const int count = minWords + int(m_random.bounded(maxWords - minWords + 1));
        QString text;
        for (int i = 0; i < count; ++i) {
            const double u = m_random.generateDouble() * m_cumulative.back();
            const int rank = int(std::lower_bound(m_cumulative.begin(), m_cumulative.end(), u) - m_cumulative.begin());
            if (i)
                text += u' ';
            text += m_words[std::min(rank, int(m_words.size()) - 1)];
        }
        return text;
    }

private:
    QRandomGenerator m_random;
    QStringList m_words;
    std::vector<double> m_cumulative;
};

void build(const QString &folder, int transcripts, int rows, Speech &speech)
{
    const QString file = store::Library::filePath(folder, kUid);
    {
        store::Library::Options options;
        options.dataDirectory = folder;
        options.uid = kUid;
        options.mode = store::Library::Mode::Local;
        if (store::Library::open(options)->metaValue(kBuiltKey))
            return;
    }
    // A build that did not finish is started again from nothing.
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(file + suffix);
    std::printf("building %d transcripts x %d rows in %s (once)...\n", transcripts, rows, qPrintable(folder));
    std::fflush(stdout);
    auto db = store::Database::open(file);
    db->run("PRAGMA synchronous = OFF");
    // The row index is built in one pass at the end ('rebuild'), many times faster than row by
    // row through its trigger; the trigger is put back as the schema has it.
    QByteArray rowTrigger;
    {
        store::Statement query = db->prepare("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = 'rows_fts_insert'");
        query.exec();
        if (query.next())
            rowTrigger = query.value(0).toString().toUtf8();
    }
    db->run("DROP TRIGGER rows_fts_insert");
    QElapsedTimer timer;
    timer.start();
    constexpr int kBatch = 100; // transcripts per transaction
    for (int first = 0; first < transcripts; first += kBatch) {
        db->transaction([&] {
            for (int n = first; n < std::min(transcripts, first + kBatch); ++n) {
                const qint64 createdUs = (1'600'000'000LL + qint64(n) * 3600) * 1'000'000;
                const QString title = QStringLiteral("%1 %2").arg(speech.sentence(1, 3), speech.word(int(n % 90) + 60));
                const cloud::FieldMap fields{{QStringLiteral("title"), title},
                                             {QStringLiteral("createdAt"), cloud::Timestamp{createdUs / 1'000'000, 0}},
                                             {QStringLiteral("languageCode"), QStringLiteral("en")}};
                store::Statement insert = db->prepare("INSERT INTO transcripts (id, title, created_us, first_seen_us, sort_us, state, listed, fields) "
                                                      "VALUES (?, ?, ?, ?, ?, 'saved', 1, ?)");
                insert.bind(QStringLiteral("doc%1").arg(n, 6, 10, QLatin1Char('0')).leftJustified(20, u'x')).bind(title);
                insert.bind(createdUs).bind(createdUs).bind(createdUs).bind(store::fieldjson::encode(fields)).exec();
                const qint64 key = insert.lastInsertId();
                for (int i = 0; i < rows; ++i) {
                    store::Statement row = db->prepare("INSERT INTO rows (transcript, position, start_ms, end_ms, text) VALUES (?, ?, ?, ?, ?)");
                    row.bind(key).bind(i).bind(i * kRowMs).bind(i * kRowMs + kRowMs - 200).bind(speech.sentence(8, 16)).exec();
                }
            }
        });
        if ((first / kBatch) % 20 == 0) {
            std::printf("  %6d transcripts, %.0f s\n", first + kBatch, msSince(timer) / 1000);
            std::fflush(stdout);
        }
    }
    std::printf("  rows written in %.0f s; indexing...\n", msSince(timer) / 1000);
    std::fflush(stdout);
    db->transaction([&] {
        db->run("INSERT INTO rows_fts(rows_fts) VALUES ('rebuild')");
        db->run(rowTrigger.constData());
        db->prepare("INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)").bind(kBuiltKey).bind(QByteArrayLiteral("1")).exec();
    });
    db->run("PRAGMA wal_checkpoint(TRUNCATE)");
    std::printf("  built in %.0f s\n", msSince(timer) / 1000);
}

QVariant scalar(store::Database &db, const char *sql)
{
    store::Statement query = db.prepare(sql);
    query.exec();
    return query.next() ? query.value(0) : QVariant();
}

// Every keystroke of typing `text`: its first character, its first two, ...
QStringList keystrokes(const QString &text)
{
    QStringList typed;
    for (int i = 1; i <= text.size(); ++i)
        typed << text.left(i);
    return typed;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // figures appear as they are measured
    const int transcripts = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rows = argc > 2 ? std::atoi(argv[2]) : 500;
    const QString folder = argc > 3 ? QString::fromLocal8Bit(argv[3])
                                    : QStringLiteral(NOLV_SEARCH_BENCH_DIR "/library-%1x%2").arg(transcripts).arg(rows);
    Speech speech;
    build(folder, transcripts, rows, speech);
    const QString file = store::Library::filePath(folder, kUid);
    std::printf("\nlibrary: %d transcripts x %d rows (%s)\n", transcripts, rows, qPrintable(file));

    // What users type, one key at a time. The word ranks are those of the vocabulary above.
    struct Kind
    {
        const char *name;
        QStringList typed;
    };
    const QString rare = speech.word(20000), medium = speech.word(900), rarePair = speech.word(3000) + u' ' + speech.word(4000);
    const std::vector<Kind> kinds = {
        {"common word typed (\"the \")", keystrokes(QStringLiteral("the "))},
        {"frequent words typed (\"budget meeting \")", keystrokes(QStringLiteral("budget meeting "))},
        {"prefix typed (\"transcr\")", keystrokes(QStringLiteral("transcr"))},
        {"medium word typed", keystrokes(medium + u' ')},
        {"rare word typed", keystrokes(rare + u' ')},
        {"two rare words typed", keystrokes(rarePair + u' ')},
        {"phrase typed (\"\\\"good morning\\\"\")", keystrokes(QStringLiteral("\"good morning\""))},
        {"accents (\"reunion cafe \")", keystrokes(QStringLiteral("reunion cafe "))},
        {"no match (\"zzzqx \")", keystrokes(QStringLiteral("zzzqx "))},
    };

    std::printf("\nkeystroke -> results ready on the search thread (search + marked lines):\n");
    auto db = store::Database::open(file);
    Figures all;
    for (const Kind &kind : kinds) {
        Figures figures;
        qsizetype found = 0;
        for (int pass = 0; pass < 2; ++pass) {
            for (const QString &typed : kind.typed) {
                QElapsedTimer timer;
                timer.start();
                const store::SearchQuery query = store::parseSearchQuery(typed);
                const search::SearchResults results = search::resultsOf(store::searchLibrary(*db, query), query);
                const double ms = msSince(timer);
                if (pass > 0) { // the first pass warms the page cache
                    figures.add(ms);
                    all.add(ms);
                }
                found = results.size();
            }
        }
        figures.print(kind.name);
        std::printf("  %-44s %lld transcripts found for the whole text\n", "", qlonglong(found));
    }
    all.print("every keystroke above");

    std::printf("\nkeystroke -> results shown by the list model (thread hop and list update included):\n");
    {
        store::Library::Options options;
        options.dataDirectory = folder;
        options.uid = kUid;
        options.mode = store::Library::Mode::Local;
        auto library = store::Library::open(options);
        search::LibrarySearchModel model;
        model.setLibrary(library.get());
        Figures shown;
        for (const Kind &kind : kinds) {
            for (const QString &typed : kind.typed) {
                QSignalSpy ready(&model, &search::LibrarySearchModel::resultsReady);
                QElapsedTimer timer;
                timer.start();
                model.setQuery(typed);
                if (model.active() && !ready.wait(60'000))
                    std::printf("  no results within a minute for %s\n", qPrintable(typed));
                shown.add(msSince(timer));
            }
            model.setQuery(QString());
        }
        shown.print("every keystroke (one at a time)");
    }

    // Sizes.
    {
        const double hours = scalar(*db, "SELECT count(*) FROM rows").toDouble() * double(kRowMs) / 3'600'000.0;
        const double fts = scalar(*db, "SELECT sum(pgsize) FROM dbstat WHERE name LIKE 'rows_fts%' OR name LIKE 'titles_fts%'").toDouble();
        const double text = scalar(*db, "SELECT sum(length(CAST(text AS BLOB))) FROM rows").toDouble();
        const double mib = 1024.0 * 1024.0;
        std::printf("\n  %-44s %.0f hours of transcript (rows of 5 s), %.1f KiB of row text per hour\n", "content", hours, text / hours / 1024.0);
        std::printf("  %-44s %.1f MiB, %.1f KiB per hour of transcript\n", "text index (rows_fts + titles_fts)", fts / mib, fts / hours / 1024.0);
        std::printf("  %-44s %.1f MiB\n", "file size", double(QFileInfo(file).size()) / mib);
    }
    return 0;
}
