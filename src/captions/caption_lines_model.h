#pragma once

#include <QAbstractListModel>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace nolv::captions {

// The final lines the caption overlay shows, oldest first, at most `capacity` of them. A new
// line is one inserted row at the end and the oldest one removed row at the front, so the
// view moves the remaining lines up instead of rebuilding them.
class CaptionLinesModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the caption overlay owns its lines")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role { TextRole = Qt::UserRole + 1 };
    Q_ENUM(Role)

    explicit CaptionLinesModel(int capacity, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_lines.size()); }
    const QStringList &lines() const { return m_lines; }

    void append(const QString &line);
    void clear();

Q_SIGNALS:
    void countChanged();

private:
    int m_capacity;
    QStringList m_lines;
};

} // namespace nolv::captions
