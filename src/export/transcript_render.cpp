/*
 * Turns transcript rows into the bytes of a plain-text, SubRip or WebVTT file. Each renderer
 * reserves a size estimated from the rows' text, then appends every row into one QByteArray; text
 * goes through appendUtf8, so no byte array is built per row. The two cue formats share
 * forEachCue, which fills in missing times so cues stay in order, and appendCueText, which drops
 * blank lines inside a cue. WebVTT text is escaped before it is split into lines.
 */
#include "export/transcript_render.h"

#include "export/transcript_clock.h"

#include <QStringEncoder>
#include <QStringView>

namespace nolv::exporting {
namespace {

// Appends `text` as UTF-8 straight into `out`, without a temporary buffer per row.
void appendUtf8(QByteArray &out, QStringView text)
{
    // One encoder per thread, so renders running on different threads do not share its state.
    thread_local QStringEncoder encoder(QStringEncoder::Utf8);
    const qsizetype at = out.size();
    // The buffer is grown by requiredSpace, the most bytes the text can need, and then cut back to
    // where appendToBuffer stopped writing, so `out` holds exactly the written bytes after each
    // call.
    out.resize(at + encoder.requiredSpace(text.size()));
    char *end = encoder.appendToBuffer(out.data() + at, text);
    out.truncate(end - out.constData());
}

// Drops only trailing white space and keeps leading space; a text of only white space gives an
// empty view.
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
    // A text with no line break is written whole, with no scan for blank lines.
    if (!text.contains(u'\n') && !text.contains(u'\r')) {
        appendUtf8(out, text);
        return;
    }
    bool first = true;
    qsizetype from = 0;
    // The loop runs up to from == size, so a text ending in a break still visits its empty last
    // line, which is then skipped as blank. Example: "a\r\n\r\nb" yields the lines "a", "" and "b"
    // and writes "a\nb".
    while (from <= text.size()) {
        qsizetype to = from;
        while (to < text.size() && text[to] != u'\n' && text[to] != u'\r')
            ++to;
        const QStringView line = text.sliced(from, to - from);
        if (!line.trimmed().isEmpty()) {
            // The line feed is written only between kept lines, so the cue text never starts or
            // ends with one.
            if (!first)
                out.append('\n');
            appendUtf8(out, line);
            first = false;
        }
        // A CR LF pair counts as one break; a lone CR or a lone LF also ends a line.
        if (to < text.size() && text[to] == u'\r' && to + 1 < text.size() && text[to + 1] == u'\n')
            ++to;
        from = to + 1;
    }
}

// Bytes per row beyond its text, to size the buffer once.
constexpr qsizetype kTxtOverhead = 40;
constexpr qsizetype kSrtOverhead = 48;

// Sums the overhead plus one and a half times each text's UTF-16 length, leaving room for
// characters that take more than one UTF-8 byte. Example: two rows of 10 characters with overhead
// 40 reserve 2 × (40 + 10 + 5) = 110 bytes. It only sets the reservation; appends still grow the
// buffer past it.
qsizetype estimate(const QList<TranscriptRow> &rows, qsizetype overhead)
{
    qsizetype size = 0;
    for (const TranscriptRow &row : rows)
        size += overhead + row.text.size() + row.text.size() / 2;
    return size;
}

// Calls `cue(index, row, start, end)` for each row with the times a cue file needs: a missing
// start is the previous cue's end (0 for the first), a missing end the next row's start when
// that is known and not earlier, else the cue's own start.
template <typename Cue>
void forEachCue(const QList<TranscriptRow> &rows, Cue cue)
{
    qint64 previousEnd = 0;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const TranscriptRow &row = rows[i];
        const qint64 start = row.startMs >= 0 ? row.startMs : previousEnd;
        qint64 end = row.endMs;
        // Example: rows (1000, missing), (4000, 6000) and (missing, missing) become the cues
        // 1000–4000, 4000–6000 and 6000–6000.
        if (end < 0) {
            const qint64 nextStart = i + 1 < rows.size() ? rows[i + 1].startMs : -1;
            // A next start that is missing (-1) or earlier than this start would make the cue run
            // backwards, so the cue gets zero length instead.
            end = nextStart >= start ? nextStart : start;
        }
        previousEnd = end;
        cue(i, row, start, end);
    }
}

// Every other character, line breaks included, is copied unchanged, so the escaped text still
// splits into the same lines.
QString escapedForVtt(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'&')
            out += QLatin1String("&amp;");
        else if (c == u'<')
            out += QLatin1String("&lt;");
        else if (c == u'>')
            out += QLatin1String("&gt;");
        else
            out += c;
    }
    return out;
}

} // namespace

// Times are written through appendClock as they are, without the fill-in that forEachCue does, and
// blank lines inside the text are not dropped.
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
    forEachCue(rows, [&out](qsizetype index, const TranscriptRow &row, qint64 start, qint64 end) {
        // The index from forEachCue starts at 0, so the cue numbers start at 1.
        out.append(QByteArray::number(index + 1));
        out.append('\n');
        appendSrtTime(out, start);
        out.append(" --> ");
        appendSrtTime(out, end);
        out.append('\n');
        appendCueText(out, withoutTrailingSpace(row.text));
        out.append("\n\n");
    });
    return out;
}

QByteArray renderVtt(const QList<TranscriptRow> &rows)
{
    QByteArray out;
    // The 8 extra bytes are the "WEBVTT\n\n" header.
    out.reserve(estimate(rows, kSrtOverhead) + 8);
    out.append("WEBVTT\n\n");
    forEachCue(rows, [&out](qsizetype, const TranscriptRow &row, qint64 start, qint64 end) {
        appendVttTime(out, start);
        out.append(" --> ");
        appendVttTime(out, end);
        out.append('\n');
        // simplified() trims and collapses inner white space, so an absent speaker or one of only
        // spaces writes no voice span. The name is escaped too, so a ">" in it cannot close the
        // tag early.
        const QString speaker = row.speaker.value_or(QString()).simplified();
        if (!speaker.isEmpty()) {
            out.append("<v ");
            appendUtf8(out, escapedForVtt(speaker));
            out.append('>');
        }
        appendCueText(out, escapedForVtt(withoutTrailingSpace(row.text)));
        out.append("\n\n");
    });
    return out;
}

} // namespace nolv::exporting
