/*
 * Estimates a document's stored size by the counting rules in the header, and splits a session's
 * rows into parts whose estimate stays within a budget. Everything but the rows is measured once,
 * on a template part with a worst-case id and title. The rest of the budget goes to rows, which
 * are packed in order, with a new part started when the next row would overflow.
 */
#include "session/transcript_parts.h"

#include "cloud/model/fields.h"
#include "cloud/model/paths.h"

namespace nolv::session {
namespace {

qint64 stringSize(const QString &text)
{
    // UTF-8 bytes plus one: "héllo" counts 6 + 1 = 7.
    return text.toUtf8().size() + 1;
}

qint64 stringSize(QLatin1StringView text)
{
    return text.size() + 1;
}

qint64 rowSize(const TranscriptRow &row)
{
    namespace seg = cloud::model::segment;
    // A row is counted as a map: each field name, the two 8-byte times, the text, and the speaker
    // when present.
    qint64 size = stringSize(seg::startMs) + 8 + stringSize(seg::endMs) + 8 + stringSize(seg::text) + stringSize(row.text);
    if (row.speaker)
        size += stringSize(seg::speaker) + stringSize(*row.speaker);
    return size;
}

} // namespace

qint64 storedValueSize(const cloud::FieldValue &value)
{
    using Type = cloud::FieldValue::Type;
    switch (value.type()) {
    case Type::Null:
    case Type::Boolean:
        return 1;
    case Type::Integer:
    case Type::Double:
    case Type::Timestamp:
    case Type::ServerTimestamp:
        return 8;
    case Type::String:
        return stringSize(value.toString());
    case Type::Map: {
        qint64 size = 0;
        for (const auto &[key, inner] : value.toMap())
            size += stringSize(key) + storedValueSize(inner);
        return size;
    }
    case Type::Array: {
        qint64 size = 0;
        for (const cloud::FieldValue &inner : value.toArray())
            size += storedValueSize(inner);
        return size;
    }
    }
    // Reached only for a type value outside the cases above.
    return 0;
}

qint64 storedDocumentSize(const QString &path, const cloud::FieldMap &fields)
{
    // "users/u1/transcriptions/d9" adds 6 + 3 + 15 + 3 = 27 to the fixed 48.
    qint64 size = 16 + 32;
    for (const QString &segment : path.split(u'/'))
        size += stringSize(segment);
    for (const auto &[key, value] : fields)
        size += stringSize(key) + storedValueSize(value);
    return size;
}

QString partTitle(const QString &title, int index, int count)
{
    if (count <= 1)
        return title;
    return title + QStringLiteral(" (part %1 of %2)").arg(index).arg(count);
}

QList<store::SessionPart> transcriptParts(const SessionTranscript &session, const QString &firstId, const std::function<QString()> &newId,
                                          qint64 budgetBytes)
{
    cloud::model::NewTranscript shape{session.languageCode, session.sourceId, {}, session.recordingStamp, std::nullopt};
    // What every part carries besides its rows, with the longest id and title it can get.
    const QString longestId(20, u'x');
    shape.title = partTitle(session.title, 99999, 99999);
    const qint64 fixed = storedDocumentSize(cloud::model::transcriptDocPath(session.uid, longestId),
                                            cloud::model::newTranscriptCreate(session.uid, longestId, shape).fields);
    // If fixed exceeds the budget, rowBudget is negative and every row lands in a part of its own.
    const qint64 rowBudget = budgetBytes - fixed;

    // Starting with one empty group makes a session with no rows still yield one part, titled
    // plainly.
    QList<QList<TranscriptRow>> groups(1);
    qint64 used = 0;
    for (const TranscriptRow &row : session.rows) {
        const qint64 size = rowSize(row);
        // A row never splits; a single row larger than a part's room still gets a part of
        // its own (the live service's rows are a few hundred bytes at most).
        if (used + size > rowBudget && !groups.constLast().isEmpty()) {
            groups.append(QList<TranscriptRow>());
            used = 0;
        }
        groups.last().append(row);
        used += size;
    }

    QList<store::SessionPart> parts;
    const int count = int(groups.size());
    for (int i = 0; i < count; ++i) {
        // Only the first part takes firstId; newId is called once for each later part, in order.
        store::SessionPart part{i == 0 ? firstId : newId(), shape};
        part.transcript.title = partTitle(session.title, i + 1, count);
        part.transcript.rows = std::move(groups[i]);
        parts.append(std::move(part));
    }
    return parts;
}

} // namespace nolv::session
