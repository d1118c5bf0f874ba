#pragma once

#include "cloud/cloud_error.h"
#include "cloud/firestore/document.h"
#include "cloud/firestore/field_value.h"
#include "cloud/token_source.h"
#include "env/settings.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace nolv::cloud {

namespace firestore_detail {
class Connection;
struct PendingWrite;
}

// Stops its listener when destroyed (or on remove()). No callback runs after remove()
// returns.
class ListenerRegistration
{
public:
    virtual ~ListenerRegistration() = default;
    virtual void remove() = 0;
};

using QueryListener = std::function<void(const std::vector<DocumentChange> &changes, const QuerySnapshot &snapshot)>;
using DocumentListener = std::function<void(const Document &document)>;
// Reached at most once, for a failure the listener does not recover from; the listener has
// stopped by then.
using ListenErrorHandler = std::function<void(const CloudError &error)>;

// Writes gathered to be committed together (write batch or transaction). Paths are relative
// to the database root. Field values may hold FieldValue::serverTimestamp() anywhere except
// inside arrays.
class WriteSet
{
public:
    WriteSet();
    ~WriteSet();
    WriteSet(WriteSet &&) noexcept;
    WriteSet &operator=(WriteSet &&) noexcept;

    // Replaces the whole document (creates it when missing).
    void set(const QString &path, const FieldMap &fields);
    // Merges `fields` key by key down to the leaves: keys not given survive; a null value is
    // stored as null; the document is created when missing.
    void merge(const QString &path, const FieldMap &fields);
    // As merge(), into a document that must exist: fails with "not-found" when it is missing,
    // and nothing is created.
    void mergeExisting(const QString &path, const FieldMap &fields);
    // Replaces the given top-level fields of an existing document; fails with "not-found"
    // when the document is missing.
    void update(const QString &path, const FieldMap &fields);
    // Creates the document; fails the commit with "already-exists" when it exists.
    void create(const QString &path, const FieldMap &fields);
    // Deletes the document; deleting a missing document is no error.
    void remove(const QString &path);

    bool isEmpty() const;

protected:
    friend class Firestore;
    std::vector<firestore_detail::PendingWrite> m_writes;
};

class Firestore;

// The writes of a transaction, plus reads inside it. Obtained only from runTransaction().
class Transaction : public WriteSet
{
public:
    // Reads the document inside the transaction (a missing document has exists == false).
    QCoro::Task<Document> get(const QString &path);

private:
    friend class Firestore;
    Transaction(Firestore *firestore, QByteArray id) : m_firestore(firestore), m_id(std::move(id)) {}
    Firestore *m_firestore;
    QByteArray m_id;
};

// Writes committed atomically by commit(). Obtained from Firestore::batch(); the Firestore
// object must outlive it.
class WriteBatch : public WriteSet
{
public:
    QCoro::Task<> commit();

private:
    friend class Firestore;
    explicit WriteBatch(Firestore *firestore) : m_firestore(firestore) {}
    Firestore *m_firestore;
};

// Client of Cloud Firestore (gRPC, google.firestore.v1.Firestore) for the configured project's
// "(default)" database, or of the local emulator when FIRESTORE_EMULATOR_HOST is set. Every
// call carries the current ID token of `tokens` (which must outlive this object). All tasks
// and callbacks deliver on the thread that started them; failures are CloudError with the
// Firebase clients' code names ("permission-denied", "not-found", "aborted", ...).
class Firestore : public QObject
{
    Q_OBJECT
public:
    Firestore(const env::Settings &settings, TokenSource &tokens, QObject *parent = nullptr);
    ~Firestore() override;

    // The document at `path` ("users/u1/transcriptions/abc"); exists == false when missing.
    QCoro::Task<Document> get(const QString &path);
    // Creates a document with a new 20-character id in `collectionPath`; returns it (id, path
    // and the fields as given).
    QCoro::Task<Document> add(const QString &collectionPath, const FieldMap &fields);
    // Creates the document at `path`; fails with "already-exists" when it exists. A writer
    // that picks the id itself can retry after a lost answer and still create it only once.
    QCoro::Task<> create(const QString &path, const FieldMap &fields);
    QCoro::Task<> set(const QString &path, const FieldMap &fields);
    QCoro::Task<> merge(const QString &path, const FieldMap &fields);
    // As WriteSet::mergeExisting(): "not-found" instead of creating a missing document.
    QCoro::Task<> mergeExisting(const QString &path, const FieldMap &fields);
    QCoro::Task<> update(const QString &path, const FieldMap &fields);
    QCoro::Task<> remove(const QString &path);

    WriteBatch batch();

    // Runs `body` in a read-write transaction and commits its writes; the whole body is run
    // again (a few times at most) when the service aborts the transaction because of a
    // conflicting writer. The body must not have effects outside the transaction.
    QCoro::Task<> runTransaction(std::function<QCoro::Task<>(Transaction &)> body);

    // One-shot query: the documents of `collectionPath` whose `field` equals `value`.
    QCoro::Task<std::vector<Document>> query(const QString &collectionPath, const QString &field, const FieldValue &value);
    // One page of every document of `collectionPath`, whatever its fields: at most `limit`, in
    // the order of their ids, after the document `afterId` (from the first when empty). Reading
    // a large collection a page at a time keeps only one page in memory.
    QCoro::Task<std::vector<Document>> listDocuments(const QString &collectionPath, int limit, const QString &afterId = {});

    // Live query of `collectionPath` ordered by `orderByField` (documents without that field
    // are not part of the result). The first snapshot lists every document as added; later
    // ones carry what changed. Survives transient faults by reconnecting and resuming.
    std::unique_ptr<ListenerRegistration> listenQuery(const QString &collectionPath, const QString &orderByField, bool descending,
                                                      QueryListener onSnapshot, ListenErrorHandler onError);
    // Live document: called with the current state at first and after every change.
    std::unique_ptr<ListenerRegistration> listenDocument(const QString &path, DocumentListener onSnapshot, ListenErrorHandler onError);

    // Back-off between reconnection attempts of listeners: starts at `initial`, grows by half
    // each time, never exceeds `maximum`; reset once a listener is in sync again.
    void setReconnectBackoff(std::chrono::milliseconds initial, std::chrono::milliseconds maximum);
    // How long a listener not yet in sync may go without progress before it opens its stream
    // again and reads its whole target (default 15 s).
    void setCatchUpTimeout(std::chrono::milliseconds timeout);

    QString projectId() const;

    // A new document id: 20 characters of A-Z, a-z, 0-9 (nolv::newDocumentId()).
    static QString newDocumentId();

private:
    friend class Transaction;
    friend class WriteBatch;
    QCoro::Task<> commit(std::vector<firestore_detail::PendingWrite> writes, QByteArray transaction = {});
    QCoro::Task<Document> getInTransaction(const QString &path, const QByteArray &transaction);

    std::shared_ptr<firestore_detail::Connection> m_connection;
};

} // namespace nolv::cloud
