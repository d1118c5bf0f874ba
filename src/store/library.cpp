/*
 * Keeps one user's transcripts, recording status documents, pending cloud writes and small meta
 * values in a local database, with local and remote document writes taking the same path to
 * storage. Each public call runs its work inside a Database transaction or read. Writing calls
 * fold what happened to listed transcripts into a ChangeSet and call publish only after the
 * transaction returns, so signals always follow a commit. Local writes go through applyLocal,
 * which applies a DocumentWrite to the stored fields and hands the result to storeTranscript or
 * storeRecording; in cloud mode the same writes are also appended to the pending table. Remote
 * documents go through applyRemoteDocument, which first lays the pending writes of the same path
 * over the service's fields with PendingOverlay. Transcript rows are stored apart from the other
 * fields, and a hash of the row list decides whether stored rows are replaced or kept.
 */
#include "store/library.h"

#include "cloud/model/fields.h"
#include "cloud/model/paths.h"
#include "cloud/model/segments.h"
#include "core/document_id.h"
#include "store/apply_write.h"
#include "store/database.h"
#include "store/document_path.h"
#include "store/meta_table.h"
#include "store/pending_writes_table.h"
#include "store/recordings_table.h"
#include "store/rows_table.h"
#include "store/store_error.h"
#include "store/store_log.h"
#include "store/text_search.h"
#include "store/transcripts_table.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <algorithm>
#include <map>
#include <set>

namespace nolv::store {

using cloud::FieldMap;
using cloud::FieldValue;
using cloud::model::DocumentWrite;
namespace field = cloud::model::transcript;

namespace {

// Every refusal in this file goes through here; [[noreturn]] lets a branch end in it with no
// return value and lets throwFor's cases need no break.
[[noreturn]] void refuse(const QString &code, const QString &message)
{
    throw StoreError(code, message);
}

QString kindText(DocumentWrite::Kind kind)
{
    return QString::fromLatin1(writeKindName(kind));
}

// Returns only for Applied; every other outcome becomes a StoreError whose code matches the
// header's documented codes, and the exception leaves the transaction lambda that called it.
void throwFor(WriteOutcome outcome, const DocumentWrite &write)
{
    switch (outcome) {
    case WriteOutcome::Applied:
        return;
    case WriteOutcome::NotFound:
        refuse(QStringLiteral("not-found"), QStringLiteral("No document to %1: %2").arg(kindText(write.kind), write.path));
    case WriteOutcome::AlreadyExists:
        refuse(QStringLiteral("already-exists"), QStringLiteral("Document already exists: ") + write.path);
    case WriteOutcome::InvalidArgument:
        refuse(QStringLiteral("invalid-argument"), QStringLiteral("A write the document store refuses (%1): %2").arg(kindText(write.kind), write.path));
    }
}

// Whether the write can change "segments": a set, create or delete replaces the document
// whole; a merge or update only when it names the field.
bool touchesSegments(const DocumentWrite &write)
{
    // The result decides whether storeTranscript re-reads rows: an Update naming only "title"
    // gives false, so the stored rows and segments hash are left as they are.
    return write.kind == DocumentWrite::Kind::Set || write.kind == DocumentWrite::Kind::Create || write.kind == DocumentWrite::Kind::Delete
        || write.fields.count(field::segments) > 0;
}

} // namespace

// Null when the summary carries no creation time, unlike firstSeenAt, which every record has.
std::optional<QDateTime> TranscriptSummary::createdAt() const
{
    if (!createdUs)
        return std::nullopt;
    return localTimeOfUs(*createdUs);
}

QDateTime TranscriptSummary::firstSeenAt() const
{
    return localTimeOfUs(firstSeenUs);
}

QDateTime TranscriptSummary::shownDate() const
{
    return localTimeOfUs(sortUs);
}

// Newest first, ties by id ascending: sortUs 200 lists before 100; two at 200 with ids "a" and "b"
// list "a" first.
bool listsBefore(const TranscriptSummary &a, const TranscriptSummary &b)
{
    if (a.sortUs != b.sortUs)
        return a.sortUs > b.sortUs;
    return a.id < b.id;
}

// The segments decoded from the fields are overwritten by the separately stored rows, which are
// the authority for a transcript's lines.
cloud::model::TranscriptDoc StoredTranscript::decode() const
{
    cloud::model::TranscriptDoc doc = cloud::model::TranscriptDoc::decode(fields);
    doc.segments = rows;
    return doc;
}

// ---- Library::Tables, Library::ChangeSet, Library::PendingOverlay ---------------------------

class Library::Tables
{
public:
    // All five tables share the one Database; the header declares m_db before m_tables, so the
    // database is built before and destroyed after them.
    explicit Tables(Database &db) : transcripts(db), rows(db), recordings(db), pending(db), meta(db) {}

    TranscriptsTable transcripts;
    RowsTable rows;
    RecordingsTable recordings;
    PendingWritesTable pending;
    MetaTable meta;
};

// The transcripts one transaction touched, folded so that each id is named once: added then
// changed is added; removed then added again is changed; added then removed is nothing.
class Library::ChangeSet
{
public:
    // None is the folded state after "added then removed" and is skipped by result().
    enum class What { None, Added, Changed, Removed };

    // The first mention of an id fixes its place in m_entries, so result() lists ids in
    // first-touch order; later mentions fold into that entry.
    void note(const QString &id, What what)
    {
        auto [it, inserted] = m_index.try_emplace(id, m_entries.size());
        if (inserted) {
            m_entries.push_back({id, what});
            return;
        }
        What &state = m_entries[it->second].what;
        state = fold(state, what);
    }

    // Each id lands in at most one of the three lists.
    TranscriptChanges result() const
    {
        TranscriptChanges changes;
        for (const auto &[id, what] : m_entries) {
            if (what == What::Added)
                changes.added.append(id);
            else if (what == What::Changed)
                changes.changed.append(id);
            else if (what == What::Removed)
                changes.removed.append(id);
        }
        return changes;
    }

    // Set by callers inside the transaction and passed to publish once it has committed.
    bool pendingChanged = false;

private:
    // Traces: Removed then Added gives Changed; Added then Changed stays Added; Added then Removed
    // gives None; Changed then Removed gives Removed; None then Added or Changed gives Added.
    static What fold(What before, What next)
    {
        switch (before) {
        case What::None:
            return next == What::Removed ? What::None : What::Added;
        case What::Added:
            return next == What::Removed ? What::None : What::Added;
        case What::Changed:
            return next;
        case What::Removed:
            return next == What::Removed ? What::Removed : What::Changed;
        }
        Q_UNREACHABLE();
    }

    struct Entry
    {
        QString id;
        What what;
    };
    // Entries in first-touch order; m_index maps an id to its position here so a repeat mention
    // costs one lookup.
    std::vector<Entry> m_entries;
    std::map<QString, size_t> m_index;
};

// The pending commit entries, read once per remote snapshot, to lay over the documents the
// service sends.
struct Library::PendingOverlay
{
    // Walking entries and their writes in the order all() returns them keeps each path's pair list
    // in that same order, which apply() relies on.
    explicit PendingOverlay(QList<PendingWrite> all) : entries(std::move(all))
    {
        for (int e = 0; e < entries.size(); ++e) {
            for (int w = 0; w < entries[e].writes.size(); ++w)
                byPath[entries[e].writes[w].path].push_back({e, w});
        }
    }

    // Applies the pending writes of `path` to the document, in queue order. With `dropMissing`,
    // writes that need a document and find none are marked to leave the queue.
    void apply(const QString &path, FieldMap *fields, bool *exists, bool dropMissing)
    {
        // A path with no pending writes keeps the service's fields untouched.
        const auto found = byPath.find(path);
        if (found == byPath.end())
            return;
        for (const auto &[e, w] : found->second) {
            const DocumentWrite &write = entries[e].writes[w];
            // No time is passed, so server time stamps of pending writes are not filled in from
            // any clock.
            const WriteOutcome outcome = applyWrite(fields, exists, write, std::nullopt);
            // Only NotFound on a deleted document marks a write; other outcomes are not acted on
            // and the write stays queued.
            if (outcome == WriteOutcome::NotFound && dropMissing) {
                qCWarning(lcStore).noquote()
                    << QStringLiteral("[store] pending %1 of %2 dropped: the document was deleted elsewhere").arg(kindText(write.kind), path);
                dropped[e].insert(w);
            }
        }
    }

    // Rewrites the entries that lost writes; an entry left empty leaves the queue. Returns
    // whether the queue changed.
    bool commitDrops(PendingWritesTable &table) const
    {
        // Example: an entry with writes 0, 1, 2 and dropped {1} is rewritten as 0, 2; dropped {0,
        // 1, 2} removes the entry.
        for (const auto &[e, indices] : dropped) {
            const PendingWrite &entry = entries[e];
            QList<DocumentWrite> kept;
            for (int w = 0; w < entry.writes.size(); ++w) {
                if (!indices.count(w))
                    kept.append(entry.writes[w]);
            }
            if (kept.isEmpty())
                table.remove(entry.seq);
            else
                table.replaceWrites(entry.seq, kept);
        }
        // True whenever any write was marked, which is what callers report as pendingChanged.
        return !dropped.empty();
    }

    QList<PendingWrite> entries;
    std::map<QString, std::vector<std::pair<int, int>>> byPath; // path -> (entry, write), in queue order
    std::map<int, std::set<int>> dropped;                        // entry -> writes to drop
};

// ---- Library ----------------------------------------------------------------------------------

Library::Library(const Options &options, std::unique_ptr<Database> db, QObject *parent)
    : QObject(parent)
    , m_uid(options.uid)
    , m_mode(options.mode)
    , m_clock(options.clock ? options.clock : [] { return QDateTime::currentDateTimeUtc(); })
    , m_db(std::move(db))
    , m_tables(std::make_unique<Tables>(*m_db))
{
}

// Defined here, where Tables is a complete type, as the unique_ptr's deleter needs.
Library::~Library() = default;

std::unique_ptr<Library> Library::open(const Options &options, QObject *parent)
{
    // Both are checked before any file is touched, so an empty uid never reaches filePath.
    if (options.uid.isEmpty() || options.dataDirectory.isEmpty())
        refuse(QStringLiteral("invalid-argument"), QStringLiteral("A library needs a user and a data folder"));
    auto db = Database::open(filePath(options.dataDirectory, options.uid));
    return std::unique_ptr<Library>(new Library(options, std::move(db), parent));
}

QString Library::filePath(const QString &dataDirectory, const QString &uid)
{
    // Compiled once. "abc_1" matches and gives "<dir>/library/abc_1.sqlite"; "a/b" does not,
    // giving "u-" plus the 64 hex digits of its SHA-256.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-]{1,128}$"));
    const QString key = plain.match(uid).hasMatch()
        ? uid
        : QStringLiteral("u-") + QString::fromLatin1(QCryptographicHash::hash(uid.toUtf8(), QCryptographicHash::Sha256).toHex());
    return dataDirectory + QStringLiteral("/library/") + key + QStringLiteral(".sqlite");
}

QString Library::filePath() const
{
    return m_db->filePath();
}

qint64 Library::nowUs() const
{
    // Millisecond precision scaled to microseconds: 1.5 s after the epoch gives 1500000.
    return m_clock().toMSecsSinceEpoch() * 1000;
}

std::optional<cloud::Timestamp> Library::serverTime() const
{
    // In cloud mode none is returned, so server time stamp sentinels are left for the service to
    // fill; in local mode the store's clock fills them.
    if (m_mode == Mode::Cloud)
        return std::nullopt;
    return cloud::Timestamp::fromDateTime(m_clock());
}

LibraryDocument Library::documentOf(const QString &path) const
{
    // Refuses any path that LibraryDocument::parse does not accept for this uid.
    const auto document = LibraryDocument::parse(m_uid, path);
    if (!document)
        refuse(QStringLiteral("invalid-argument"), QStringLiteral("Not a document of this library: ") + path);
    return *document;
}

// ---- reads

QList<TranscriptSummary> Library::summaries() const
{
    return m_tables->transcripts.summaries();
}

std::optional<TranscriptSummary> Library::summary(const QString &id) const
{
    return m_tables->transcripts.summary(id);
}

std::optional<StoredTranscript> Library::transcript(const QString &id) const
{
    // Fields and rows are read inside one reading call, and drafts are returned too, since there
    // is no draft check.
    return m_db->reading([&]() -> std::optional<StoredTranscript> {
        const auto record = m_tables->transcripts.find(id);
        if (!record)
            return std::nullopt;
        StoredTranscript transcript;
        transcript.id = id;
        transcript.fields = record->fields;
        transcript.rows = m_tables->rows.rows(record->key);
        transcript.draft = record->draft;
        if (const auto created = cloud::model::transcriptCreatedAt(record->fields))
            transcript.createdAt = localTimeOfUs(microsecondsOf(*created));
        transcript.firstSeenAt = localTimeOfUs(record->firstSeenUs);
        return transcript;
    });
}

std::optional<FieldMap> Library::fields(const QString &id) const
{
    const auto record = m_tables->transcripts.find(id);
    if (!record)
        return std::nullopt;
    return record->fields;
}

std::optional<FieldMap> Library::fieldsWithSegments(const QString &id) const
{
    return m_db->reading([&]() -> std::optional<FieldMap> {
        const auto record = m_tables->transcripts.find(id);
        // Drafts are excluded. A null segments hash means the stored document had no "segments"
        // field, so none is added back.
        if (!record || record->draft)
            return std::nullopt;
        FieldMap fields = record->fields;
        if (record->segmentsHash)
            fields.insert_or_assign(field::segments, cloud::model::writeSegments(m_tables->rows.rows(record->key)));
        return fields;
    });
}

QStringList Library::transcriptIdsWithStamp(const QString &stamp) const
{
    return m_tables->transcripts.idsWithStamp(stamp);
}

std::optional<FieldMap> Library::recordingStatus(const QString &stamp) const
{
    return m_tables->recordings.find(stamp);
}

QList<SearchMatch> Library::search(const QString &text) const
{
    return searchLibrary(*m_db, parseSearchQuery(text));
}

bool Library::hasEditedRows(const QString &id) const
{
    // False when no record exists, without asking the rows table.
    return m_db->reading([&] {
        const auto record = m_tables->transcripts.find(id);
        return record && m_tables->rows.anyEdited(record->key);
    });
}

// ---- local writes

void Library::write(const QList<DocumentWrite> &writes, const QStringList &storageDeletes)
{
    // Every write is applied against the same time value.
    ChangeSet changes;
    m_db->transaction([&] {
        const std::optional<cloud::Timestamp> time = serverTime();
        // A throw from any write leaves the lambda before the queue is touched or publish runs.
        for (const DocumentWrite &write : writes)
            applyLocal(write, time, false, changes);
        if (m_mode == Mode::Cloud) {
            if (!writes.isEmpty())
                m_tables->pending.appendCommit(writes);
            for (const QString &path : storageDeletes)
                m_tables->pending.appendStorageDelete(path);
            // Stays false in local mode, where nothing is queued.
            changes.pendingChanged = !writes.isEmpty() || !storageDeletes.isEmpty();
        }
    });
    publish(changes, changes.pendingChanged);
}

std::optional<RowEdit> Library::editRow(const QString &id, int position, const QString &text)
{
    // Trimmed before the empty check, so a text of only spaces is refused.
    const QString typed = text.trimmed();
    if (typed.isEmpty())
        refuse(QStringLiteral("invalid-argument"), QStringLiteral("A line cannot be left empty"));
    return setRowText(id, position, std::nullopt, typed, true);
}

void Library::undoRowEdit(const RowEdit &edit)
{
    // The edit's later text is the expected value, so the undo fails with "failed-precondition"
    // once the line no longer holds it; the earlier mark is restored too.
    setRowText(edit.transcriptId, edit.position, edit.after, edit.before, edit.wasEdited);
}

// The one line changed in place (its index entry follows by trigger), the transcript's
// segments hash moved to the new list, so that the service sending this same list back
// leaves the rows, and their marks, as they are.
std::optional<RowEdit> Library::setRowText(const QString &id, int position, const std::optional<QString> &expected, const QString &text,
                                           bool edited)
{
    ChangeSet changes;
    std::optional<RowEdit> edit;
    m_db->transaction([&] {
        const auto record = m_tables->transcripts.find(id);
        if (!record)
            refuse(QStringLiteral("not-found"), QStringLiteral("No transcript ") + id);
        if (record->draft)
            refuse(QStringLiteral("invalid-argument"), QStringLiteral("A live session's lines are corrected once it is saved: ") + id);
        QList<TranscriptRow> rows = m_tables->rows.rows(record->key);
        // A null mark is treated as "no such line", alongside the bounds check.
        const std::optional<bool> wasEdited = m_tables->rows.edited(record->key, position);
        if (position < 0 || position >= rows.size() || !wasEdited)
            refuse(QStringLiteral("not-found"), QStringLiteral("No line %1 in transcript %2").arg(position).arg(id));
        const QString before = rows[position].text;
        if (expected && before != *expected)
            refuse(QStringLiteral("failed-precondition"), QStringLiteral("The line has changed since"));
        // Leaves edit empty, so editRow and undoRowEdit report nothing written and no signal
        // fires.
        if (before == text)
            return; // the same text: nothing to correct, the mark stays as it is
        rows[position].text = text;
        m_tables->rows.setText(record->key, position, text, edited);
        // Rehashing the whole list lets a later snapshot carrying this same list match the stored
        // hash in storeTranscript, which then keeps the rows and their edit marks.
        m_tables->transcripts.setSegmentsHash(record->key, rowsHash(rows));
        if (m_mode == Mode::Cloud) {
            m_tables->pending.appendCommit({cloud::model::transcriptSegmentsWrite(m_uid, id, rows)});
            changes.pendingChanged = true;
        }
        // Only listed transcripts, those with "createdAt", are reported.
        if (record->fields.count(field::createdAt) > 0)
            changes.note(id, ChangeSet::What::Changed);
        edit = RowEdit{id, position, before, *wasEdited, text};
    });
    publish(changes, changes.pendingChanged);
    return edit;
}

// The rows table is read only for a merge into "segments"; other writes either replace the list
// whole or leave it alone.
void Library::applyLocal(const DocumentWrite &write, const std::optional<cloud::Timestamp> &time, bool allowDraft, ChangeSet &changes)
{
    const LibraryDocument document = documentOf(write.path);
    if (document.collection == LibraryDocument::Collection::Recordings) {
        std::optional<FieldMap> before = m_tables->recordings.find(document.id);
        bool exists = before.has_value();
        FieldMap fields = before.value_or(FieldMap{});
        throwFor(applyWrite(&fields, &exists, write, time), write);
        storeRecording(document.id, exists, fields);
        return;
    }

    const std::optional<TranscriptRecord> before = m_tables->transcripts.find(document.id);
    // allowDraft is only set by finishDraft for the draft's own id.
    if (before && before->draft && !allowDraft)
        refuse(QStringLiteral("invalid-argument"), QStringLiteral("A live session's draft is saved by finishing it: ") + write.path);
    // A draft counts as missing, so a Create over its id succeeds and an Update fails.
    bool exists = before && !before->draft;
    FieldMap fields = exists ? before->fields : FieldMap{};
    const bool segments = touchesSegments(write);
    // A merge of a map into "segments" merges with the stored value: the only write that needs it.
    const auto given = write.fields.find(field::segments);
    // The stored fields hold no "segments", so a merge of a map into it first gets the list
    // rebuilt from rows; a null hash means there is no stored list to merge with.
    if (exists && before->segmentsHash && (write.kind == DocumentWrite::Kind::Merge || write.kind == DocumentWrite::Kind::MergeExisting) && given != write.fields.end() && given->second.isMap())
        fields.insert_or_assign(field::segments, cloud::model::writeSegments(m_tables->rows.rows(before->key)));
    throwFor(applyWrite(&fields, &exists, write, time), write);
    storeTranscript(document.id, before, exists, std::move(fields), segments, changes);
}

void Library::storeTranscript(const QString &id, const std::optional<TranscriptRecord> &before, bool exists, FieldMap document,
                              bool segmentsTouched, ChangeSet &changes)
{
    // A draft counts as not saved, so finishing it reports Added rather than Changed.
    const bool wasSaved = before && !before->draft;
    // The list holds documents with "createdAt" (transcripts_table.h); a document a merge made
    // after a deletion elsewhere is kept but not listed, as in the cloud's list.
    const bool wasListed = wasSaved && before->fields.count(field::createdAt) > 0;
    const auto noteListChange = [&](bool nowListed) {
        if (wasListed && nowListed)
            changes.note(id, ChangeSet::What::Changed);
        else if (wasListed)
            changes.note(id, ChangeSet::What::Removed);
        else if (nowListed)
            changes.note(id, ChangeSet::What::Added);
    };
    // A removal reports Removed only if the transcript was listed.
    if (!exists) {
        if (before)
            m_tables->transcripts.remove(before->key);
        noteListChange(false);
        return;
    }

    // A new record starts with key 0, not a draft, first seen now and no hash; an existing one,
    // draft included, keeps its key and first-seen time.
    TranscriptRecord record = before.value_or(TranscriptRecord{0, id, {}, false, nowUs(), std::nullopt});
    std::optional<QList<TranscriptRow>> rows;
    if (segmentsTouched) {
        std::optional<qint64> hash;
        // "segments" is split off the fields: its rows and hash are kept aside and the field
        // erased; with no "segments" the row list becomes empty and the hash null.
        if (const auto it = document.find(field::segments); it != document.end()) {
            rows = cloud::model::readSegments(it->second);
            hash = rowsHash(*rows);
            document.erase(it);
        } else {
            rows.emplace();
        }
        // Same hash as stored means same list, so the rows, and their edit marks, stay; this is
        // how a finished draft reuses its rows.
        if (before && hash == before->segmentsHash)
            rows.reset(); // the same list: the stored rows stay
        record.segmentsHash = hash;
    }
    // A saved record with unchanged rows and equal fields is neither rewritten nor reported.
    if (wasSaved && !rows && record.fields == document)
        return; // nothing changed
    record.fields = std::move(document);
    // Saving clears the draft flag, which is how finishDraft turns a draft into a transcript.
    record.draft = false;
    const qint64 key = m_tables->transcripts.put(record);
    // Rows are replaced after put, since put returns the key they belong to.
    if (rows)
        m_tables->rows.replace(key, *rows);
    noteListChange(record.fields.count(field::createdAt) > 0);
}

void Library::storeRecording(const QString &stamp, bool exists, const FieldMap &document)
{
    if (!exists)
        m_tables->recordings.remove(stamp);
    else
        m_tables->recordings.put(stamp, document);
}

// ---- drafts

QString Library::beginDraft(const cloud::model::NewTranscript &session)
{
    // The id is chosen outside the transaction and returned even though nothing is listed or
    // queued for a draft.
    const QString id = newDocumentId();
    m_db->transaction([&] {
        FieldMap fields = cloud::model::newTranscriptCreate(m_uid, id, session).fields;
        // Rows are stored in the rows table, so the "segments" field is dropped from the draft's
        // fields.
        fields.erase(field::segments);
        for (auto &[key, value] : fields)
            value = resolveServerTimes(value, std::nullopt);
        // The draft's hash is that of its starting rows, so appendDraftRow can extend it.
        const TranscriptRecord record{0, id, std::move(fields), true, nowUs(), rowsHash(session.rows)};
        const qint64 key = m_tables->transcripts.put(record);
        m_tables->rows.replace(key, session.rows);
    });
    return id;
}

void Library::appendDraftRow(const QString &id, const TranscriptRow &row)
{
    m_db->transaction([&] {
        const auto record = m_tables->transcripts.find(id);
        if (!record || !record->draft)
            refuse(QStringLiteral("not-found"), QStringLiteral("No live session draft ") + id);
        // The current count is the position, so the row always goes at the end.
        m_tables->rows.append(record->key, m_tables->rows.count(record->key), row);
        // The stored hash is extended by the one row instead of rehashing every row; a draft with
        // no hash starts from the empty list's hash.
        m_tables->transcripts.setSegmentsHash(record->key, extendRowsHash(record->segmentsHash.value_or(rowsHash({})), row));
    });
}

bool Library::finishDraft(const QString &id, const cloud::model::NewTranscript &session)
{
    return finishDraft(id, QList<SessionPart>{{id, session}});
}

bool Library::finishDraft(const QString &id, const QList<SessionPart> &parts)
{
    ChangeSet changes;
    // transaction passes the lambda's result through, giving saved.
    const bool saved = m_db->transaction([&] {
        const auto record = m_tables->transcripts.find(id);
        if (!record || !record->draft)
            refuse(QStringLiteral("not-found"), QStringLiteral("No live session draft ") + id);
        const bool anyRows = std::any_of(parts.cbegin(), parts.cend(), [](const SessionPart &part) { return !part.transcript.rows.isEmpty(); });
        // With no rows in any part, the draft is removed and nothing is noted or queued.
        if (!anyRows) {
            m_tables->transcripts.remove(record->key);
            return false;
        }
        if (parts.first().id != id)
            refuse(QStringLiteral("invalid-argument"), QStringLiteral("The first part of a session is saved under its draft's id ") + id);
        for (const SessionPart &part : parts) {
            const DocumentWrite create = cloud::model::newTranscriptCreate(m_uid, part.id, part.transcript);
            // Only the first part may overwrite a draft; another part whose id belongs to a draft
            // is refused.
            applyLocal(create, serverTime(), part.id == id, changes);
            if (m_mode == Mode::Cloud) {
                m_tables->pending.appendCommit({create});
                changes.pendingChanged = true;
            }
        }
        return true;
    });
    publish(changes, changes.pendingChanged);
    return saved;
}

void Library::discardDraft(const QString &id)
{
    // Saved transcripts and unknown ids are left alone; no signal, since drafts are never listed.
    m_db->transaction([&] {
        const auto record = m_tables->transcripts.find(id);
        if (record && record->draft)
            m_tables->transcripts.remove(record->key);
    });
}

QList<Draft> Library::drafts() const
{
    return m_db->reading([&] {
        QList<Draft> drafts;
        const QStringList ids = m_tables->transcripts.ids(true);
        // The ids are walked from last to first to give oldest first.
        for (auto it = ids.crbegin(); it != ids.crend(); ++it) { // oldest first
            const auto record = m_tables->transcripts.find(*it);
            const cloud::model::TranscriptDoc doc = cloud::model::TranscriptDoc::decode(record->fields);
            Draft draft;
            draft.id = *it;
            draft.session.languageCode = doc.languageCode.value_or(QString());
            draft.session.sourceId = doc.sourceId;
            draft.session.recordingStamp = doc.recordingStamp;
            draft.session.rows = m_tables->rows.rows(record->key);
            draft.startedAt = localTimeOfUs(record->firstSeenUs);
            drafts.append(std::move(draft));
        }
        return drafts;
    });
}

// ---- remote side

void Library::applyRemote(const std::vector<cloud::Document> &documents)
{
    applyRemote(documents, {});
}

void Library::applyRemote(const std::vector<cloud::Document> &documents, const QList<std::pair<QString, QByteArray>> &metaValues)
{
    ChangeSet changes;
    m_db->transaction([&] {
        // The queue is read once per call and shared by every document of the batch.
        PendingOverlay overlay(m_tables->pending.all());
        for (const cloud::Document &document : documents)
            applyRemoteDocument(document, overlay, changes);
        // Only drops change the queue here, so pendingChanged reflects them alone.
        changes.pendingChanged = overlay.commitDrops(m_tables->pending);
        // Meta values commit with the documents, so a crash loses both or neither.
        for (const auto &[key, value] : metaValues)
            m_tables->meta.setValue(key, value);
    });
    publish(changes, changes.pendingChanged);
}

void Library::applyRemoteDocument(const cloud::Document &remote, PendingOverlay &overlay, ChangeSet &changes)
{
    // Paths outside this user's library are skipped silently.
    const auto document = LibraryDocument::parse(m_uid, remote.path);
    if (!document)
        return;
    FieldMap fields = remote.exists ? remote.fields : FieldMap{};
    bool exists = remote.exists;
    // Drops are allowed only when the service reports the document deleted: a pending Update is
    // then dropped, while a pending Set or Create re-creates it.
    overlay.apply(remote.path, &fields, &exists, !remote.exists);
    if (document->collection == LibraryDocument::Collection::Recordings) {
        storeRecording(document->id, exists, fields);
        return;
    }
    const std::optional<TranscriptRecord> before = m_tables->transcripts.find(document->id);
    // The draft is kept and the remote document discarded.
    if (before && before->draft) {
        qCWarning(lcStore).noquote() << "[store] a document from the cloud has the id of a live session's draft; ignored: " + remote.path;
        return;
    }
    // A remote document is whole, so segments always count as touched.
    storeTranscript(document->id, before, exists, std::move(fields), true, changes);
}

QStringList Library::removeSavedNotIn(const QSet<QString> &listedIds)
{
    ChangeSet changes;
    m_db->transaction([&] {
        // Each unlisted saved transcript becomes a document with only id and path, handled as
        // applyRemote handles the service's documents.
        std::vector<cloud::Document> gone;
        for (const QString &id : m_tables->transcripts.ids(false)) {
            if (!listedIds.contains(id)) {
                cloud::Document document;
                document.id = id;
                document.path = cloud::model::transcriptDocPath(m_uid, id);
                gone.push_back(std::move(document));
            }
        }
        PendingOverlay overlay(m_tables->pending.all());
        for (const cloud::Document &document : gone)
            applyRemoteDocument(document, overlay, changes);
        changes.pendingChanged = overlay.commitDrops(m_tables->pending);
    });
    publish(changes, changes.pendingChanged);
    // Only ids that folded to Removed are returned; one kept by a pending create folds to Changed
    // and is left out.
    return changes.result().removed;
}

// ---- pending queue

std::optional<PendingWrite> Library::nextPending() const
{
    return m_tables->pending.first();
}

QList<PendingWrite> Library::pendingWrites(int limit) const
{
    return m_tables->pending.all(limit);
}

int Library::pendingCount() const
{
    return m_tables->pending.count();
}

// The queue is reported changed even when seq names no entry.
void Library::acknowledgePending(qint64 seq)
{
    m_db->transaction([&] { m_tables->pending.remove(seq); });
    publish({}, true);
}

void Library::recordPendingFailure(qint64 seq, const QString &error)
{
    // No signal: the entry keeps its place and the queue's order is unchanged.
    m_db->transaction([&] { m_tables->pending.recordFailure(seq, error); });
}

QStringList Library::dropPending(qint64 seq, const QString &error)
{
    QStringList paths;
    m_db->transaction([&] {
        const auto entry = m_tables->pending.find(seq);
        if (!entry)
            return;
        // Paths are collected once each, in write order.
        for (const DocumentWrite &write : entry->writes) {
            if (!paths.contains(write.path))
                paths.append(write.path);
        }
        const QString what = entry->kind == PendingWrite::Kind::StorageDelete ? QStringLiteral("delete of ") + entry->storagePath
                                                                              : paths.join(QStringLiteral(", "));
        qCWarning(lcStore).noquote() << QStringLiteral("[store] pending write %1 refused by the cloud and dropped (%2): %3").arg(seq).arg(what, error);
        m_tables->pending.remove(seq);
    });
    // Published even when seq was missing, which then returns an empty list.
    publish({}, true);
    return paths;
}

// ---- meta

std::optional<QByteArray> Library::metaValue(const QString &key) const
{
    return m_tables->meta.value(key);
}

void Library::setMetaValue(const QString &key, const QByteArray &value)
{
    m_db->transaction([&] { m_tables->meta.setValue(key, value); });
}

void Library::publish(const ChangeSet &changes, bool pendingChanged)
{
    const TranscriptChanges result = changes.result();
    // Empty change sets emit nothing, so drafts and unchanged saves stay silent.
    if (!result.isEmpty())
        Q_EMIT transcriptsChanged(result);
    if (pendingChanged)
        Q_EMIT pendingWritesChanged();
}

} // namespace nolv::store
