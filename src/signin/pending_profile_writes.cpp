/*
 * Keeps a set of account uids as a JSON array in one file, or in m_memory when the path is empty.
 * No state is cached for a file: every call reads it again, and add and remove write the whole set
 * back. contains, add and remove all go through read and write, which are the only places that
 * know about the two storage modes.
 */
#include "signin/pending_profile_writes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

namespace nolv::signin {

PendingProfileWrites::PendingProfileWrites(QString path)
    : m_path(std::move(path))
{
}

bool PendingProfileWrites::contains(const QString &uid) const
{
    return read().contains(uid);
}

bool PendingProfileWrites::add(const QString &uid)
{
    QSet<QString> uids = read();
    uids.insert(uid);
    return write(uids);
}

bool PendingProfileWrites::remove(const QString &uid)
{
    QSet<QString> uids = read();
    // Removing a uid that is not present writes nothing and counts as success.
    if (!uids.remove(uid))
        return true;
    return write(uids);
}

QSet<QString> PendingProfileWrites::read() const
{
    if (m_path.isEmpty())
        return m_memory;
    QFile file(m_path);
    // A missing or unreadable file reads as an empty set. Text that is not a JSON array also gives
    // an empty array, and entries that are not non-empty strings are skipped.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QSet<QString> uids;
    for (const QJsonValue &uid : QJsonDocument::fromJson(file.readAll()).array()) {
        if (uid.isString() && !uid.toString().isEmpty())
            uids.insert(uid.toString());
    }
    return uids;
}

bool PendingProfileWrites::write(const QSet<QString> &uids)
{
    if (m_path.isEmpty()) {
        m_memory = uids;
        return true;
    }
    // An empty set removes the file instead of writing "[]". It is a success when the file is
    // already gone.
    if (uids.isEmpty())
        return !QFileInfo::exists(m_path) || QFile::remove(m_path);
    if (!QDir().mkpath(QFileInfo(m_path).absolutePath()))
        return false;
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the previous list in place.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Sorting makes the file content depend only on the set, for example ["a","b"] whatever the
    // insertion order.
    QStringList sorted(uids.begin(), uids.end());
    sorted.sort();
    file.write(QJsonDocument(QJsonArray::fromStringList(sorted)).toJson(QJsonDocument::Compact));
    return file.commit();
}

} // namespace nolv::signin
