/*
 * Converts between TranscriptRow lists and the "segments" array of maps on transcript documents.
 * readSegments tolerates malformed elements. writeSegments emits startMs, endMs and text for every
 * row.
 */
#include "cloud/model/segments.h"

#include "cloud/model/field_readers.h"
#include "cloud/model/fields.h"

namespace nolv::cloud::model {

QList<TranscriptRow> readSegments(const FieldValue &segments)
{
    QList<TranscriptRow> rows;
    if (!segments.isArray())
        return rows;
    // Reserves room for every element even though non-map elements are skipped, so the list may
    // end up shorter.
    rows.reserve(qsizetype(segments.toArray().size()));
    for (const FieldValue &element : segments.toArray()) {
        if (!element.isMap())
            continue;
        TranscriptRow row;
        // -1 marks a missing or unusable offset, the same default TranscriptRow has.
        row.startMs = detail::integerOf(element.value(segment::startMs)).value_or(-1);
        row.endMs = detail::integerOf(element.value(segment::endMs)).value_or(-1);
        row.text = element.value(segment::text).toString();
        row.speaker = detail::stringOf(element.value(segment::speaker));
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
        // speaker is left out rather than written as null, so a row without one reads back with
        // none.
        if (row.speaker)
            map.emplace(segment::speaker, *row.speaker);
        list.emplace_back(std::move(map));
    }
    return FieldValue(std::move(list));
}

} // namespace nolv::cloud::model
