#pragma once

#include <QSet>
#include <QString>

namespace nolv::signin {

// The accounts whose profile document could not be written at sign-in, kept in a small file
// so that the next start writes it again. An empty path keeps them in memory only.
class PendingProfileWrites
{
public:
    explicit PendingProfileWrites(QString path = {});

    bool contains(const QString &uid) const;
    // Both save at once; false when the file could not be written.
    bool add(const QString &uid);
    bool remove(const QString &uid);

private:
    QSet<QString> read() const;
    bool write(const QSet<QString> &uids);

    QString m_path;
    QSet<QString> m_memory; // without a path
};

} // namespace nolv::signin
