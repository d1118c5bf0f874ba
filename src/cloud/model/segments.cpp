#include "cloud/model/segments.h"

#include "cloud/model/fields.h"

namespace nolv::cloud::model {
namespace {

qint64 offsetOf(const FieldValue &value)
{
    if (value.isInteger())
        return value.toInteger();
    if (value.isDouble())
        return qint64(value.toDouble());
    return -1;
}

} // namespace

QList<TranscriptRow> readSegments(const FieldValue &segments)
{
    QList<TranscriptRow> rows;
    if (!segments.isArray())
        return rows;
    rows.reserve(qsizetype(segments.toArray().size()));
    for (const FieldValue &element : segments.toArray()) {
        if (!element.isMap())
            continue;
        TranscriptRow row;
        row.startMs = offsetOf(element.value(segment::startMs));
        row.endMs = offsetOf(element.value(segment::endMs));
        row.text = element.value(segment::text).toString();
        if (const FieldValue &speaker = element.value(segment::speaker); speaker.isString())
            row.speaker = speaker.toString();
        rows.append(std::move(row));
    }
    return rows;
}

FieldValue writeSegments(const QList<TranscriptRow> &rows)
{
    FieldArray list;
    list.reserve(size_t(rows.size()));
    for (const TranscriptRow &row : rows) {
        FieldMap map{{segment::startMs, row.startMs}, {segment::endMs, row.endMs}, {segment::text, row.text}};
        if (row.speaker)
            map.emplace(segment::speaker, *row.speaker);
        list.emplace_back(std::move(map));
    }
    return FieldValue(std::move(list));
}

} // namespace nolv::cloud::model
