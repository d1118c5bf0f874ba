#include "export/transcript_render.h"

#include "export/transcript_clock.h"

#include <QStringEncoder>
#include <QStringView>

namespace nolv::exporting {
namespace {

// Appends `text` as UTF-8 straight into `out`, without a temporary buffer per row.
void appendUtf8(QByteArray &out, QStringView text)
{
    thread_local QStringEncoder encoder(QStringEncoder::Utf8);
    const qsizetype at = out.size();
    out.resize(at + encoder.requiredSpace(text.size()));
    char *end = encoder.appendToBuffer(out.data() + at, text);
    out.truncate(end - out.constData());
}

QStringView withoutTrailingSpace(QStringView text)
{
    qsizetype end = text.size();
    while (end > 0 && text[end - 1].isSpace())
        --end;
    return text.first(end);
}

// Appends the text's lines, leaving out those that are empty or white space only.
void appendCueText(QByteArray &out, QStringView text)
{
    if (!text.contains(u'\n') && !text.contains(u'\r')) {
        appendUtf8(out, text);
        return;
    }
    bool first = true;
    qsizetype from = 0;
    while (from <= text.size()) {
        qsizetype to = from;
        while (to < text.size() && text[to] != u'\n' && text[to] != u'\r')
            ++to;
        const QStringView line = text.sliced(from, to - from);
        if (!line.trimmed().isEmpty()) {
            if (!first)
                out.append('\n');
            appendUtf8(out, line);
            first = false;
        }
        if (to < text.size() && text[to] == u'\r' && to + 1 < text.size() && text[to + 1] == u'\n')
            ++to;
        from = to + 1;
    }
}

// Bytes per row beyond its text, to size the buffer once.
constexpr qsizetype kTxtOverhead = 40;
constexpr qsizetype kSrtOverhead = 48;

qsizetype estimate(const QList<TranscriptRow> &rows, qsizetype overhead)
{
    qsizetype size = 0;
    for (const TranscriptRow &row : rows)
        size += overhead + row.text.size() + row.text.size() / 2;
    return size;
}

} // namespace

QByteArray renderTxt(const QList<TranscriptRow> &rows)
{
    QByteArray out;
    out.reserve(estimate(rows, kTxtOverhead));
    for (const TranscriptRow &row : rows) {
        out.append('[');
        appendClock(out, row.startMs);
        out.append(" \u2192 ");
        appendClock(out, row.endMs);
        out.append("] ");
        appendUtf8(out, withoutTrailingSpace(row.text));
        out.append('\n');
    }
    return out;
}

QByteArray renderSrt(const QList<TranscriptRow> &rows)
{
    QByteArray out;
    out.reserve(estimate(rows, kSrtOverhead));
    qint64 previousEnd = 0;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const TranscriptRow &row = rows[i];
        const qint64 start = row.startMs >= 0 ? row.startMs : previousEnd;
        qint64 end = row.endMs;
        if (end < 0) {
            const qint64 nextStart = i + 1 < rows.size() ? rows[i + 1].startMs : -1;
            end = nextStart >= start ? nextStart : start;
        }
        previousEnd = end;

        out.append(QByteArray::number(i + 1));
        out.append('\n');
        appendSrtTime(out, start);
        out.append(" --> ");
        appendSrtTime(out, end);
        out.append('\n');
        appendCueText(out, withoutTrailingSpace(row.text));
        out.append("\n\n");
    }
    return out;
}

} // namespace nolv::exporting
