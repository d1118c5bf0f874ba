#pragma once

#include "cloud/firestore/field_value.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace nolv::sidebar {

// One saved transcription as the sidebar lists it, immutable once made. `data` holds the
// document's fields as received with its latest change and is shared, never copied, between
// the lists that carry the same state of the document: a list reader can tell a changed
// document from an unchanged one by comparing the pointers.
struct TranscriptionItem
{
    QString id;
    std::shared_ptr<const cloud::FieldMap> data;
    std::optional<QDateTime> createdAt; // the service's "createdAt"; none until it is set
    QDateTime firstSeenAt;              // when this client first received the document
    qint64 sortTimeUs = 0;              // createdAt (to the microsecond), else firstSeenAt

    TranscriptionItem() = default;
    TranscriptionItem(QString id, cloud::FieldMap fields, std::optional<cloud::Timestamp> createdAt, QDateTime firstSeenAt);

    const cloud::FieldMap &fields() const;
    // The date the list shows: the creation time, else the time first seen.
    QDateTime shownDate() const { return createdAt.value_or(firstSeenAt); }
    QString displayTitle() const;
};

// The list order: newest first by sort time; equal times by id, ascending (code units).
bool listsBefore(const TranscriptionItem &a, const TranscriptionItem &b);

// A published list: a value that is never changed once made (copies share it).
using TranscriptionList = QList<TranscriptionItem>;

} // namespace nolv::sidebar
