/*
 * Builds the meta-value keys under which the import notes each transcript, recording and stamp it
 * has stored.
 */
#include "importer/import_notes.h"

namespace nolv::importer::notes {

namespace {
QString key(const char *kind, const QString &rest)
{
    // Gives "<kDone>.<kind>/<rest>"; the kind keeps transcript, recording and stamp keys apart.
    return QString::fromLatin1(kDone) + u'.' + QLatin1String(kind) + u'/' + rest;
}
} // namespace

QString transcriptKey(const QString &uid, const QString &id)
{
    return key("transcript", uid + u'/' + id);
}

QString recordingKey(const QString &uid, const QString &stamp)
{
    return key("recording", uid + u'/' + stamp);
}

QString stampKey(const QString &localStamp)
{
    return key("stamp", localStamp);
}

} // namespace nolv::importer::notes
