/*
 * Moves the transcripts of an old outbox file into the store's libraries, once, at start. The
 * whole file is parsed first and strictly, so a malformed file stores nothing and stays where it
 * is. Each distinct user in the file then gets their own library opened, and each entry becomes
 * one transcript create there. In local mode, every entry goes to the one local profile instead.
 * Only when every user's store succeeds is the file renamed aside; otherwise it stays for the next
 * start, where entries already written count as already stored.
 */
#include "sync/outbox_migration.h"

#include "cloud/model/fields.h"
#include "cloud/model/transcript_doc.h"
#include "core/exception.h"
#include "store/library.h"
#include "store/store_error.h"
#include "sync/sync_log.h"

#include <QDateTime>
#include <QFile>

#include <nlohmann/json.hpp>

namespace nolv::sync {
namespace {

using Json = nlohmann::ordered_json;
namespace seg = cloud::model::segment;

// Looked for directly in the data directory; after a full migration it is renamed with a
// ".migrated" suffix, so later starts no longer find it.
constexpr auto kFileName = "nolv_transcript_outbox.json";

// One entry of the old outbox file: a transcript document Stop decided to write, with the id
// it was to be created under.
struct OutboxEntry
{
    QString uid;
    QString docId;
    cloud::model::NewTranscript session; // under the entry's own title
};

// A missing key, a null or any other non-string value throws, which refuses the whole file; an
// empty string passes.
QString textOf(const Json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string())
        throw Exception(QStringLiteral("an entry without text \"%1\"").arg(QLatin1String(key)));
    return QString::fromStdString(it->get<std::string>());
}

// A missing key and an explicit null both give nullopt; only a present non-string value throws.
std::optional<QString> optionalTextOf(const Json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw Exception(QStringLiteral("an entry with a non-text \"%1\"").arg(QLatin1String(key)));
    return QString::fromStdString(it->get<std::string>());
}

// Only JSON integers pass, so 1500.0 or "1500" throws; the view is copied into a std::string for
// the lookup.
qint64 offsetOf(const Json &row, QLatin1StringView key)
{
    const auto it = row.find(std::string(key.data(), size_t(key.size())));
    if (it == row.end() || !it->is_number_integer())
        throw Exception(QStringLiteral("a row without a whole \"%1\"").arg(key));
    return it->get<qint64>();
}

// The old outbox's file: a list of entries, each refused whole when anything in it is off
// (as the old outbox itself read it).
QList<OutboxEntry> readEntries(const QByteArray &bytes)
{
    // With exceptions turned off (the last argument), malformed bytes give a discarded value
    // instead of throwing, so bad syntax and a non-array top level end in the same Exception.
    const Json json = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (json.is_discarded() || !json.is_array())
        throw Exception(QStringLiteral("not a list"));
    QList<OutboxEntry> entries;
    for (const Json &item : json) {
        if (!item.is_object())
            throw Exception(QStringLiteral("an entry that is not an object"));
        OutboxEntry entry;
        entry.uid = textOf(item, "uid");
        entry.docId = textOf(item, "docId");
        // Each id must be a single non-empty segment of a document path, hence no empty value and
        // no slash.
        if (entry.uid.isEmpty() || entry.docId.isEmpty() || entry.uid.contains(u'/') || entry.docId.contains(u'/'))
            throw Exception(QStringLiteral("an entry with an unusable document path"));
        entry.session.title = textOf(item, "title");
        entry.session.languageCode = textOf(item, "languageCode");
        entry.session.sourceId = optionalTextOf(item, "sourceId");
        // An absent or null stamp leaves recordingStamp unset; a present one that
        // RecordingStamp::parse rejects refuses the file.
        if (const std::optional<QString> stamp = optionalTextOf(item, "recordingStamp")) {
            entry.session.recordingStamp = cloud::model::RecordingStamp::parse(*stamp);
            if (!entry.session.recordingStamp)
                throw Exception(QStringLiteral("an entry with an invalid recording stamp"));
        }
        const auto rows = item.find("segments");
        if (rows == item.end() || !rows->is_array())
            throw Exception(QStringLiteral("an entry without rows"));
        for (const Json &row : *rows) {
            if (!row.is_object())
                throw Exception(QStringLiteral("a row that is not an object"));
            // Rows keep the file's order; start and end must be whole numbers, and speaker may be
            // missing or null.
            entry.session.rows.append(
                TranscriptRow{offsetOf(row, seg::startMs), offsetOf(row, seg::endMs), textOf(row, "text"), optionalTextOf(row, "speaker")});
        }
        entries.append(std::move(entry));
    }
    return entries;
}

// Stores one user's entries (local mode: every entry) in their library; returns how many were new.
int storeEntries(const QString &dataDirectory, const QString &uid, store::Library::Mode mode, const QList<OutboxEntry> &entries,
                 int *alreadyStored)
{
    store::Library::Options options;
    options.dataDirectory = dataDirectory;
    options.uid = uid;
    options.mode = mode;
    // Each call opens its own library for `uid`, so one user's failure leaves the libraries of the
    // others untouched.
    const std::unique_ptr<store::Library> library = store::Library::open(options);
    int moved = 0;
    for (const OutboxEntry &entry : entries) {
        // In local mode this filter is skipped, so every entry lands in the profile's library
        // whatever uid the file gave it.
        if (mode == store::Library::Mode::Cloud && entry.uid != uid)
            continue;
        try {
            library->write({cloud::model::newTranscriptCreate(uid, entry.docId, entry.session)});
            ++moved;
        } catch (const store::StoreError &error) {
            // Any other store error propagates and ends this user's loop; entries written before
            // it stay written.
            if (error.code() != QLatin1String("already-exists"))
                throw;
            // Counted through the pointer into the caller's running total across all users.
            ++*alreadyStored;
        }
    }
    return moved;
}

} // namespace

OutboxMigration migrateTranscriptOutbox(const QString &dataDirectory, const std::optional<QString> &localProfile)
{
    OutboxMigration result;
    const QString path = dataDirectory + u'/' + QLatin1String(kFileName);
    QFile file(path);
    // No file means nothing to migrate: the result is returned as default-constructed.
    if (!file.exists())
        return result;

    QList<OutboxEntry> entries;
    try {
        if (!file.open(QIODevice::ReadOnly))
            throw Exception(file.errorString());
        entries = readEntries(file.readAll());
        file.close();
    } catch (const std::exception &error) {
        qCWarning(lcSync).noquote() << QStringLiteral("[sync] could not read the old transcript outbox %1 (%2); left as it is")
                                           .arg(path, QString::fromUtf8(error.what()));
        return result;
    }

    // Distinct uids in first-seen order, e.g. entries of a, b, a give [a, b].
    QStringList uids;
    for (const OutboxEntry &entry : std::as_const(entries)) {
        if (!uids.contains(entry.uid))
            uids.append(entry.uid);
    }
    const store::Library::Mode mode = localProfile ? store::Library::Mode::Local : store::Library::Mode::Cloud;
    if (localProfile)
        uids = QStringList{*localProfile};
    bool complete = true;
    // A failing user does not stop the others; their counts still add up, but `complete` keeps the
    // file.
    for (const QString &uid : std::as_const(uids)) {
        try {
            result.moved += storeEntries(dataDirectory, uid, mode, entries, &result.alreadyStored);
        } catch (const std::exception &error) {
            qCWarning(lcSync).noquote() << QStringLiteral("[sync] could not move the old outbox's transcripts into the library of %1 (%2); "
                                                          "the file stays for the next start")
                                               .arg(uid, QString::fromUtf8(error.what()));
            complete = false;
        }
    }
    if (!complete)
        return result;

    QString aside = path + QStringLiteral(".migrated");
    // QFile::rename does not replace an existing file, so when an earlier aside exists a
    // millisecond timestamp is appended to get a free name.
    if (QFile::exists(aside))
        aside += u'-' + QString::number(QDateTime::currentMSecsSinceEpoch());
    // If this fails, the counts are still returned; the next start reads the file again and counts
    // each entry as already stored.
    result.fileMovedAside = QFile::rename(path, aside);
    if (result.fileMovedAside)
        qCInfo(lcSync).noquote() << QStringLiteral("[sync] moved %1 transcripts of the old outbox into the library (%2 were there already); "
                                                   "the file is now %3")
                                        .arg(result.moved)
                                        .arg(result.alreadyStored)
                                        .arg(aside);
    else
        qCWarning(lcSync).noquote() << QStringLiteral("[sync] moved %1 transcripts of the old outbox into the library, but could not rename %2; "
                                                      "the next start finds them stored")
                                           .arg(result.moved)
                                           .arg(path);
    return result;
}

} // namespace nolv::sync
