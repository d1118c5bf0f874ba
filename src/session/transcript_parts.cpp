#include "session/transcript_parts.h"

#include "cloud/model/fields.h"

namespace nolv::session {
namespace {

qint64 stringSize(const QString &text)
{
    return text.toUtf8().size() + 1;
}

qint64 stringSize(QLatin1StringView text)
{
    return text.size() + 1;
}

qint64 rowSize(const TranscriptRow &row)
{
    namespace seg = cloud::model::segment;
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
    return 0;
}

qint64 storedDocumentSize(const QString &path, const cloud::FieldMap &fields)
{
    qint64 size = 16 + 32;
    for (const QString &segment : path.split(u'/'))
        size += stringSize(segment);
    for (const auto &[key, value] : fields)
        size += stringSize(key) + storedValueSize(value);
    return size;
}

QString partTitle(int index, int count)
{
    const QString title = cloud::model::transcript::defaultTitle;
    if (count <= 1)
        return title;
    return title + QStringLiteral(" (part %1 of %2)").arg(index).arg(count);
}

QList<PendingTranscript> transcriptParts(const SessionTranscript &session, const std::function<QString()> &newId, qint64 budgetBytes)
{
    PendingTranscript shape;
    shape.uid = session.uid;
    shape.languageCode = session.languageCode;
    shape.sourceId = session.sourceId;
    shape.recordingStamp = session.recordingStamp;
    // What every part carries besides its rows, with the longest id and title it can get.
    shape.docId = QString(20, u'x');
    shape.title = partTitle(99999, 99999);
    const qint64 fixed = storedDocumentSize(documentPath(shape), encodeNewTranscript(shape));
    const qint64 rowBudget = budgetBytes - fixed;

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

    QList<PendingTranscript> parts;
    const int count = int(groups.size());
    for (int i = 0; i < count; ++i) {
        PendingTranscript part = shape;
        part.docId = newId();
        part.title = partTitle(i + 1, count);
        part.rows = std::move(groups[i]);
        parts.append(std::move(part));
    }
    return parts;
}

} // namespace nolv::session
