/*
 * Builds the summary the sidebar lists for each transcription and defines its order. The
 * constructor turns a creation timestamp, or else the first-seen time, into a microsecond sort
 * key. listsBefore sorts newest first by that key and breaks ties by id.
 */
#include "sidebar/transcription_item.h"

#include "cloud/model/transcript_doc.h"

namespace nolv::sidebar {
namespace {

const cloud::FieldMap &emptyFields()
{
    // A function-local static lets fields() return a reference even when no data is held.
    static const cloud::FieldMap empty;
    return empty;
}

// Seconds and nanoseconds as microseconds since the epoch (nanoseconds truncated).
qint64 microsecondsOf(const cloud::Timestamp &time)
{
    // For seconds 10 and nanos 1,500,999, the result is 10,001,500 microseconds; the
    // sub-microsecond part is dropped.
    return time.seconds * 1'000'000 + time.nanos / 1000;
}

} // namespace

TranscriptionItem::TranscriptionItem(QString id, cloud::FieldMap fields, std::optional<cloud::Timestamp> created, QDateTime firstSeen)
    : id(std::move(id))
    , data(std::make_shared<const cloud::FieldMap>(std::move(fields)))
    , firstSeenAt(std::move(firstSeen))
{
    if (created) {
        const qint64 us = microsecondsOf(*created);
        // Milliseconds are taken from the microseconds, so 10,001,500 gives 10,001 ms; sortTimeUs
        // keeps full precision.
        createdAt = QDateTime::fromMSecsSinceEpoch(us / 1000); // local time
        sortTimeUs = us;
    } else {
        // Without a creation time, the first-seen time in milliseconds, scaled to microseconds,
        // becomes the sort key.
        sortTimeUs = firstSeenAt.toMSecsSinceEpoch() * 1000;
    }
}

const cloud::FieldMap &TranscriptionItem::fields() const
{
    return data ? *data : emptyFields();
}

QString TranscriptionItem::displayTitle() const
{
    return cloud::model::transcriptDisplayTitle(fields());
}

bool listsBefore(const TranscriptionItem &a, const TranscriptionItem &b)
{
    // A larger key comes first, so 5 lists before 3; equal keys fall back to ascending id.
    if (a.sortTimeUs != b.sortTimeUs)
        return a.sortTimeUs > b.sortTimeUs;
    return a.id < b.id;
}

} // namespace nolv::sidebar
