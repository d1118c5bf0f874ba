#pragma once

#include "cloud/model/transcript_row.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>

namespace nolv::transcript {

// The rows of the transcript on screen, in order. Changes are incremental: a live final is one
// inserted row, a replaced list keeps the rows that did not change, so a view never reloads
// and never loses its place while rows arrive.
class TranscriptRowsModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the transcript view owns its rows")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role {
        TimeTextRole = Qt::UserRole + 1, // "HH:MM:SS → HH:MM:SS"
        TextRole,
        SpeakerRole,    // the speaker label as stored; "" when the row has none or a blank one
        StartMsRole,
        EndMsRole,
    };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_rows.size()); }
    const QList<TranscriptRow> &rows() const { return m_rows; }
    // End of the last row, or 0 when there is none.
    qint64 lastEnd() const;
    // The row being heard at `ms` of the recording: the last row with a known start at or
    // before it, as long as `ms` is before that row's end (or the next row's start when the
    // end is unknown); -1 otherwise. Rows with a start are in time order.
    Q_INVOKABLE int rowAt(qint64 ms) const;
    // Rows first..last as copied: per row its speaker's line when it has a speaker, then
    // "HH:MM:SS → HH:MM:SS  text"; lines end with a line feed.
    Q_INVOKABLE QString copiedText(int first, int last) const;
    // Puts copiedText(first, last) on the clipboard.
    Q_INVOKABLE void copy(int first, int last) const;

    void append(TranscriptRow row);
    // Gives the row at `row` the text `text` (a corrected line, shown before the library's
    // change comes back).
    void setText(int row, const QString &text);
    // Makes the list equal to `rows`: removes or inserts at the end and reports changed rows.
    void replaceAll(QList<TranscriptRow> rows);
    void clear();

Q_SIGNALS:
    void countChanged();

private:
    QList<TranscriptRow> m_rows;
};

} // namespace nolv::transcript
