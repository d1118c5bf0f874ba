// Writes to a library in a loop until it is killed: each round saves one transcript of 200
// rows (one transaction) and appends one row to a live session's draft (another), then prints
// the round's number. Used by the crash test, which kills it with SIGKILL at any moment.
//
//   store_crash_writer <data directory>
#include "cloud/model/transcript_doc.h"
#include "store/library.h"

#include <QCoreApplication>

#include <cstdio>

using namespace nolv;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    store::Library::Options options;
    options.dataDirectory = QString::fromLocal8Bit(argv[1]);
    options.uid = QStringLiteral("alice");
    options.mode = store::Library::Mode::Cloud;
    auto library = store::Library::open(options);
    const QList<store::Draft> drafts = library->drafts();
    const QString draft = drafts.isEmpty() ? library->beginDraft({QStringLiteral("en"), std::nullopt, {}, std::nullopt}) : drafts[0].id;
    int round = int(library->summaries().size());
    for (;; ++round) {
        QList<TranscriptRow> rows;
        for (int i = 0; i < 200; ++i)
            rows.append({i * 100, i * 100 + 90, QStringLiteral("round %1 row %2 with some words to index").arg(round).arg(i), std::nullopt});
        const QString id = QStringLiteral("t%1").arg(round, 6, 10, QLatin1Char('0'));
        library->write({cloud::model::newTranscriptCreate(options.uid, id, {QStringLiteral("en"), std::nullopt, rows, std::nullopt})});
        library->appendDraftRow(draft, {round, round + 1, QStringLiteral("live %1").arg(round), std::nullopt});
        std::printf("%d\n", round);
        std::fflush(stdout);
    }
}
