#pragma once

#include "sidebar/transcription_item.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace nolv::sidebar {

class SidebarController;

// The sidebar's rows: the controller's published lists, applied as incremental changes.
// Each new list becomes removals, insertions, moves and data changes against the rows shown,
// never a reset, so a view keeps its delegates (and their hover or editing state) and its
// scroll position while a list of thousands changes. Moves are kept few: the rows that stay in
// order (the longest run of them) never move.
class TranscriptionListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the sidebar")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        DocIdRole = Qt::UserRole + 1,
        TitleRole,    // the title as shown: "New Transcription" when missing or blank
        DateTextRole, // "2024-03-07 09:05": the creation time, else the time first seen
    };
    Q_ENUM(Role)

    explicit TranscriptionListModel(QObject *parent = nullptr);

    // Shows `controller`'s lists: at once the one it published last, then each later one.
    void setController(SidebarController *controller);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_items.size()); }
    const TranscriptionList &items() const { return m_items; }

    // Makes the rows equal to `list` through incremental changes.
    void apply(const TranscriptionList &list);

Q_SIGNALS:
    void countChanged();

private:
    void replaceAt(int row, const TranscriptionItem &item);
    void flushChanged();

    TranscriptionList m_items;
    QPointer<SidebarController> m_controller;
    QMetaObject::Connection m_connection;
    int m_changedFirst = -1; // a run of rows whose data changed, reported together
    int m_changedLast = -1;
};

} // namespace nolv::sidebar
