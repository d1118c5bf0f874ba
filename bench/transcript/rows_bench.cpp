// Figures for the transcript's rows model with 20,000 rows of ordinary length: the time to
// append one row (p50, p99, max, with a listener on the model as a view has), the time to
// replace the whole list by a re-transcribed one, and the memory per row.
//
//   transcript_rows_bench [rows, default 20000]
#include "transcript/transcript_rows_model.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace nolv;

namespace {

double residentKiB()
{
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = status.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / 1024.0 : 0;
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

// About what a 1.8-second segment of speech gives: 25 to 45 characters.
QString sentence(int i)
{
    static const QString words[] = {QStringLiteral("the"), QStringLiteral("meeting"), QStringLiteral("starts"), QStringLiteral("at"),
                                    QStringLiteral("nine"), QStringLiteral("and"), QStringLiteral("everyone"), QStringLiteral("agreed")};
    QString text;
    for (int w = 0; w < 5 + i % 3; ++w)
        text += (w ? QStringLiteral(" ") : QString()) + words[(i + w) % 8];
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(100, atoi(argv[1])) : 20000;

    std::vector<double> appendUs;
    appendUs.reserve(size_t(count));
    qsizetype textChars = 0;
    const double before = residentKiB();
    transcript::TranscriptRowsModel model;
    // What a view does with each insert: read the new row's roles.
    qint64 sink = 0;
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&](const QModelIndex &, int first, int) {
        const QModelIndex index = model.index(first);
        sink += index.data(transcript::TranscriptRowsModel::TimeTextRole).toString().size()
            + index.data(transcript::TranscriptRowsModel::TextRole).toString().size();
    });
    QElapsedTimer timer;
    for (int i = 0; i < count; ++i) {
        // Each row is made as the session makes it: its own text, moved into the model.
        TranscriptRow row{qint64(i) * 1800, qint64(i) * 1800 + 1700, sentence(i), std::nullopt};
        textChars += row.text.size();
        timer.start();
        model.append(std::move(row));
        appendUs.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    const double after = residentKiB();

    QList<TranscriptRow> replaced = model.rows();
    for (TranscriptRow &row : replaced)
        row.speaker = QStringLiteral("A");
    timer.start();
    model.replaceAll(replaced);
    const double replaceMs = double(timer.nsecsElapsed()) / 1e6;

    std::printf("rows model, %d rows (%.1f characters of text per row on average)\n", count, double(textChars) / count);
    std::printf("append one row: p50 %.2f us   p99 %.2f us   max %.1f us\n", percentile(appendUs, 0.5), percentile(appendUs, 0.99),
                percentile(appendUs, 1.0));
    std::printf("replace all rows (re-transcribed, every row changed): %.1f ms\n", replaceMs);
    std::printf("memory: %.0f bytes per row (resident growth %.0f KiB)\n", (after - before) * 1024.0 / count, after - before);
    return sink > 0 ? 0 : 1;
}
