/*
 * Implements the public document-store client over one shared Connection. Reads run
 * BatchGetDocuments or RunQuery as server streams read to their end and decode each returned
 * document; writes are gathered as PendingWrite entries and sent together in one Commit.
 * Transactions begin on the service, run the caller's body, commit its writes, roll back on any
 * failure and start over only when the service reports an abort. Live listeners give a
 * ListenStream a handler that turns each full map of documents into change lists or
 * single-document snapshots, and a Registration stops the stream.
 */
#include "cloud/firestore/firestore.h"

#include "cloud/firestore/connection.h"
#include "cloud/firestore/field_path.h"
#include "cloud/firestore/listen_stream.h"
#include "cloud/firestore/query_view.h"
#include "cloud/firestore/value_codec.h"
#include "cloud/firestore/write_builder.h"
#include "core/document_id.h"

#include <QPointer>

namespace nolv::cloud {

using namespace firestore_detail;

namespace {

// Counts the first try, so an abort on the fifth attempt is rethrown.
constexpr int kTransactionAttempts = 5;

// Destroying a registration also removes it, so dropping the returned unique_ptr stops the
// listener.
class Registration : public ListenerRegistration
{
public:
    explicit Registration(ListenStream *stream) : m_stream(stream) {}
    ~Registration() override { remove(); }

    void remove() override
    {
        // The QPointer is null after remove() or once the stream is deleted elsewhere, so repeated
        // calls and the destructor after remove() do nothing.
        if (!m_stream)
            return;
        m_stream->stop();
        // Deleted later: remove() may be called from inside one of the stream's callbacks.
        m_stream->deleteLater();
        m_stream = nullptr;
    }

private:
    QPointer<ListenStream> m_stream;
};

// A server-streaming call of the stub's `rpc`, read to its end.
template<typename Request, typename Response>
using StreamingRpc = void (v1::Firestore::Stub::async::*)(grpc::ClientContext *, const Request *, grpc::ClientReadReactor<Response> *);

template<typename Request, typename Response>
QCoro::Task<std::vector<Response>> readAll(std::shared_ptr<Connection> connection, Request request, StreamingRpc<Request, Response> rpc)
{
    using Responses = std::vector<Response>;
    // The starter captures the connection and request by copy; call() may run it a second time
    // after an unauthenticated refusal, and each run builds a fresh reactor.
    typename CallAwaiter<Responses>::Starter start = [connection, request, rpc](grpc::ClientContext *context, Responses *out, std::function<void(grpc::Status)> done) {
        auto *reactor = new ReadAllReactor<Request, Response>(request, out, std::move(done));
        (connection->stub().async()->*rpc)(context, &reactor->request, reactor);
        reactor->begin();
    };
    co_return co_await connection->call<Responses>(std::move(start));
}

QCoro::Task<std::vector<Document>> runQuery(std::shared_ptr<Connection> connection, v1::RunQueryRequest request)
{
    const auto responses = co_await readAll(connection, std::move(request), &v1::Firestore::Stub::async::RunQuery);
    std::vector<Document> documents;
    for (const auto &response : responses) {
        // Only responses that carry a document become results; the others are dropped.
        if (response.has_document())
            documents.push_back(decodeDocument(response.document(), connection->pathOf(response.document().name())));
    }
    co_return documents;
}

QCoro::Task<std::vector<Document>> batchGet(std::shared_ptr<Connection> connection, QString path, QByteArray transaction)
{
    v1::BatchGetDocumentsRequest request;
    request.set_database(connection->database());
    request.add_documents(connection->documentName(path));
    // An empty id means a plain read outside any transaction.
    if (!transaction.isEmpty())
        request.set_transaction(transaction.toStdString());
    const auto responses = co_await readAll(connection, std::move(request), &v1::Firestore::Stub::async::BatchGetDocuments);
    std::vector<Document> documents;
    for (const auto &response : responses) {
        // Found documents are decoded, a missing name becomes a document with exists false, and a
        // response with neither is dropped.
        if (response.has_found())
            documents.push_back(decodeDocument(response.found(), connection->pathOf(response.found().name())));
        else if (response.result_case() == v1::BatchGetDocumentsResponse::kMissing)
            documents.push_back(missingDocument(connection->pathOf(response.missing())));
    }
    co_return documents;
}

QCoro::Task<Document> getOne(std::shared_ptr<Connection> connection, QString path, QByteArray transaction)
{
    const std::vector<Document> documents = co_await batchGet(connection, path, transaction);
    for (const Document &document : documents) {
        // Matched by path; when no response names the requested document, it is reported as
        // missing instead of failing.
        if (document.path == path)
            co_return document;
    }
    co_return missingDocument(path);
}

QCoro::Task<v1::CommitResponse> commitWrites(std::shared_ptr<Connection> connection, std::vector<PendingWrite> writes, QByteArray transaction)
{
    v1::CommitRequest request;
    request.set_database(connection->database());
    for (const PendingWrite &write : writes)
        buildWrite(*connection, write, request.add_writes());
    if (!transaction.isEmpty())
        request.set_transaction(transaction.toStdString());
    // The request is captured by copy, so it stays alive while the asynchronous Commit reads it,
    // also on a retried attempt.
    CallAwaiter<v1::CommitResponse>::Starter start = [connection, request](grpc::ClientContext *context, v1::CommitResponse *response,
                                                                          std::function<void(grpc::Status)> done) {
        connection->stub().async()->Commit(context, &request, response, std::move(done));
    };
    v1::CommitResponse response = co_await connection->call<v1::CommitResponse>(std::move(start));
    co_return response;
}

PendingWrite pending(PendingWrite::Kind kind, const QString &path, const FieldMap &fields = {})
{
    // The result is discarded; the call is made only for the CloudError it throws on a bad path.
    documentSegments(path); // refuse a bad path when the write is made, not at commit
    return PendingWrite{kind, path, fields};
}

// A coroutine, so that a refused path fails the task instead of throwing at the call.
QCoro::Task<> commitOne(std::shared_ptr<Connection> connection, PendingWrite::Kind kind, QString path, FieldMap fields)
{
    std::vector<PendingWrite> writes{pending(kind, path, fields)};
    co_await commitWrites(connection, std::move(writes), {});
}

} // namespace

// --- WriteSet ------------------------------------------------------------------------------

WriteSet::WriteSet() = default;
WriteSet::~WriteSet() = default;
WriteSet::WriteSet(WriteSet &&) noexcept = default;
WriteSet &WriteSet::operator=(WriteSet &&) noexcept = default;

void WriteSet::set(const QString &path, const FieldMap &fields)
{
    m_writes.push_back(pending(PendingWrite::Kind::Set, path, fields));
}

void WriteSet::merge(const QString &path, const FieldMap &fields)
{
    m_writes.push_back(pending(PendingWrite::Kind::Merge, path, fields));
}

void WriteSet::create(const QString &path, const FieldMap &fields)
{
    m_writes.push_back(pending(PendingWrite::Kind::Create, path, fields));
}

void WriteSet::mergeExisting(const QString &path, const FieldMap &fields)
{
    m_writes.push_back(pending(PendingWrite::Kind::MergeExisting, path, fields));
}

void WriteSet::update(const QString &path, const FieldMap &fields)
{
    m_writes.push_back(pending(PendingWrite::Kind::Update, path, fields));
}

void WriteSet::remove(const QString &path)
{
    m_writes.push_back(pending(PendingWrite::Kind::Delete, path));
}

bool WriteSet::isEmpty() const
{
    return m_writes.empty();
}

QCoro::Task<Document> Transaction::get(const QString &path)
{
    // Reads through the owning Firestore with this transaction's id, so the read takes part in the
    // transaction.
    return m_firestore->getInTransaction(path, m_id);
}

QCoro::Task<> WriteBatch::commit()
{
    // Moves the collected writes into one commit of the owning Firestore, which must still be
    // alive.
    return m_firestore->commit(std::move(m_writes));
}

// --- Firestore -----------------------------------------------------------------------------

Firestore::Firestore(const env::Settings &settings, TokenSource &tokens, QObject *parent)
    : QObject(parent)
    , m_connection(std::make_shared<Connection>(settings, tokens))
{
}

Firestore::~Firestore() = default;

QString Firestore::projectId() const
{
    return m_connection->projectId();
}

void Firestore::setReconnectBackoff(std::chrono::milliseconds initial, std::chrono::milliseconds maximum)
{
    m_connection->backoffInitial = initial;
    // The maximum is raised to the initial delay when smaller: initial 5000 ms with maximum 1000
    // ms gives 5000 ms for both.
    m_connection->backoffMaximum = std::max(initial, maximum);
}

void Firestore::setCatchUpTimeout(std::chrono::milliseconds timeout)
{
    m_connection->catchUpTimeout = timeout;
}

QString Firestore::newDocumentId()
{
    return nolv::newDocumentId();
}

QCoro::Task<Document> Firestore::get(const QString &path)
{
    return getOne(m_connection, path, {});
}

QCoro::Task<Document> Firestore::getInTransaction(const QString &path, const QByteArray &transaction)
{
    return getOne(m_connection, path, transaction);
}

QCoro::Task<> Firestore::commit(std::vector<PendingWrite> writes, QByteArray transaction)
{
    // The shared_ptr is copied into the coroutine frame, so the connection stays alive while the
    // commit is awaited even if this object is destroyed.
    std::shared_ptr<Connection> connection = m_connection;
    co_await commitWrites(connection, std::move(writes), std::move(transaction));
}

QCoro::Task<Document> Firestore::add(const QString &collectionPath, const FieldMap &fields)
{
    std::shared_ptr<Connection> connection = m_connection;
    // Checks the collection parity; inside the coroutine the throw fails the returned task rather
    // than the call.
    collectionSegments(collectionPath);
    // The id is chosen here, and a Create write fails the commit if a document already exists at
    // that path.
    Document document = missingDocument(collectionPath + u'/' + newDocumentId());
    document.fields = fields;
    std::vector<PendingWrite> writes{PendingWrite{PendingWrite::Kind::Create, document.path, fields}};
    const v1::CommitResponse response = co_await commitWrites(connection, std::move(writes), {});
    document.exists = true;
    // A create's commit time is both its creation and its update time; when the response carries
    // none, both stay empty.
    if (response.write_results_size() > 0 && response.write_results(0).has_update_time()) {
        document.createTime = decodeTimestamp(response.write_results(0).update_time());
        document.updateTime = document.createTime;
    }
    co_return document;
}

QCoro::Task<> Firestore::create(const QString &path, const FieldMap &fields)
{
    return commitOne(m_connection, PendingWrite::Kind::Create, path, fields);
}

QCoro::Task<> Firestore::set(const QString &path, const FieldMap &fields)
{
    return commitOne(m_connection, PendingWrite::Kind::Set, path, fields);
}

QCoro::Task<> Firestore::merge(const QString &path, const FieldMap &fields)
{
    return commitOne(m_connection, PendingWrite::Kind::Merge, path, fields);
}

QCoro::Task<> Firestore::mergeExisting(const QString &path, const FieldMap &fields)
{
    return commitOne(m_connection, PendingWrite::Kind::MergeExisting, path, fields);
}

QCoro::Task<> Firestore::update(const QString &path, const FieldMap &fields)
{
    return commitOne(m_connection, PendingWrite::Kind::Update, path, fields);
}

QCoro::Task<> Firestore::remove(const QString &path)
{
    return commitOne(m_connection, PendingWrite::Kind::Delete, path, {});
}

WriteBatch Firestore::batch()
{
    return WriteBatch(this);
}

QCoro::Task<> Firestore::runTransaction(std::function<QCoro::Task<>(Transaction &)> body)
{
    std::shared_ptr<Connection> connection = m_connection;
    QByteArray previous;
    for (int attempt = 1;; ++attempt) {
        v1::BeginTransactionRequest begin;
        begin.set_database(connection->database());
        auto *readWrite = begin.mutable_options()->mutable_read_write();
        // On a retry, the aborted transaction's id is sent along so the service treats the new
        // transaction as its retry.
        if (!previous.isEmpty())
            readWrite->set_retry_transaction(previous.toStdString());
        CallAwaiter<v1::BeginTransactionResponse>::Starter start = [connection, begin](grpc::ClientContext *context, v1::BeginTransactionResponse *response,
                                                                                       std::function<void(grpc::Status)> done) {
            connection->stub().async()->BeginTransaction(context, &begin, response, std::move(done));
        };
        const v1::BeginTransactionResponse started = co_await connection->call<v1::BeginTransactionResponse>(std::move(start));
        const QByteArray id = QByteArray::fromStdString(started.transaction());

        std::exception_ptr failure;
        bool aborted = false;
        // The body's writes are collected on the Transaction and committed under its id only if
        // the body returns without throwing.
        try {
            Transaction transaction(this, id);
            co_await body(transaction);
            co_await commitWrites(connection, std::move(transaction.m_writes), id);
            co_return;
        } catch (const CloudError &error) {
            // Only a CloudError with the code "aborted" makes a retry possible; any other error,
            // or any other exception, is rethrown after the rollback.
            aborted = error.code() == QLatin1String("aborted");
            failure = std::current_exception();
        } catch (...) {
            failure = std::current_exception();
        }

        // Release whatever the transaction still holds; the failure that ended it is what
        // matters, so a failing rollback is ignored.
        try {
            v1::RollbackRequest rollback;
            rollback.set_database(connection->database());
            rollback.set_transaction(id.toStdString());
            CallAwaiter<google::protobuf::Empty>::Starter start = [connection, rollback](grpc::ClientContext *context, google::protobuf::Empty *response,
                                                                                         std::function<void(grpc::Status)> done) {
                connection->stub().async()->Rollback(context, &rollback, response, std::move(done));
            };
            co_await connection->call<google::protobuf::Empty>(std::move(start));
        } catch (...) {
        }
        // With kTransactionAttempts at 5, aborts on attempts 1 to 4 start over, and the fifth
        // rethrows the abort.
        if (!aborted || attempt >= kTransactionAttempts)
            std::rethrow_exception(failure);
        qCInfo(lcFirestore) << "transaction aborted by a concurrent writer; trying again, attempt" << attempt + 1;
        previous = id;
    }
}

QCoro::Task<std::vector<Document>> Firestore::query(const QString &collectionPath, const QString &field, const FieldValue &value)
{
    v1::RunQueryRequest request;
    std::string collectionId;
    request.set_parent(m_connection->collectionParent(collectionPath, &collectionId));
    auto *query = request.mutable_structured_query();
    query->add_from()->set_collection_id(collectionId);
    auto *filter = query->mutable_where()->mutable_field_filter();
    // The field is passed as a single segment, so "a.b" is quoted as one field named a.b rather
    // than read as a nested path.
    filter->mutable_field()->set_field_path(fieldPath({field}).toStdString());
    filter->set_op(v1::StructuredQuery::FieldFilter::EQUAL);
    encodeValue(value, filter->mutable_value());
    return runQuery(m_connection, std::move(request));
}

QCoro::Task<std::vector<Document>> Firestore::listDocuments(const QString &collectionPath, int limit, const QString &afterId)
{
    v1::RunQueryRequest request;
    std::string collectionId;
    request.set_parent(m_connection->collectionParent(collectionPath, &collectionId));
    auto *query = request.mutable_structured_query();
    query->add_from()->set_collection_id(collectionId);
    // Ordering by document name gives stable pages; afterId continues strictly after the last id
    // of the previous page.
    const std::string byName("__name__");
    auto *order = query->add_order_by();
    order->mutable_field()->set_field_path(byName);
    order->set_direction(v1::StructuredQuery::ASCENDING);
    if (!afterId.isEmpty()) {
        auto *filter = query->mutable_where()->mutable_field_filter();
        filter->mutable_field()->set_field_path(byName);
        filter->set_op(v1::StructuredQuery::FieldFilter::GREATER_THAN);
        // The filter compares full resource names, so afterId is joined to the collection path and
        // checked as a document path.
        filter->mutable_value()->set_reference_value(m_connection->documentName(collectionPath + u'/' + afterId));
    }
    // A limit of zero or below is raised to 1.
    query->mutable_limit()->set_value(std::max(limit, 1));
    return runQuery(m_connection, std::move(request));
}

std::unique_ptr<ListenerRegistration> Firestore::listenQuery(const QString &collectionPath, const QString &orderByField, bool descending,
                                                             QueryListener onSnapshot, ListenErrorHandler onError)
{
    v1::Target target;
    std::string collectionId;
    auto *queryTarget = target.mutable_query();
    queryTarget->set_parent(m_connection->collectionParent(collectionPath, &collectionId));
    auto *query = queryTarget->mutable_structured_query();
    query->add_from()->set_collection_id(collectionId);
    auto *order = query->add_order_by();
    order->mutable_field()->set_field_path(fieldPath({orderByField}).toStdString());
    order->set_direction(descending ? v1::StructuredQuery::DESCENDING : v1::StructuredQuery::ASCENDING);

    // The view keeps the ordered result between events; delivered makes sure the first event is
    // passed on even when it has no changes, such as an empty result, while later events without
    // changes are dropped.
    auto view = std::make_shared<QueryView>(orderByField, descending);
    auto delivered = std::make_shared<bool>(false);
    auto handler = [view, delivered, onSnapshot = std::move(onSnapshot)](const std::map<QString, Document> &documents) {
        const std::vector<DocumentChange> changes = view->update(documents);
        if (*delivered && changes.empty())
            return;
        *delivered = true;
        QuerySnapshot snapshot;
        snapshot.documents = view->documents();
        onSnapshot(changes, snapshot);
    };
    // Registration takes over the stream and deletes it through deleteLater when removed or
    // destroyed.
    auto *stream = new ListenStream(m_connection, std::move(target), std::move(handler), std::move(onError));
    stream->start();
    return std::make_unique<Registration>(stream);
}

std::unique_ptr<ListenerRegistration> Firestore::listenDocument(const QString &path, DocumentListener onSnapshot, ListenErrorHandler onError)
{
    v1::Target target;
    target.mutable_documents()->add_documents(m_connection->documentName(path));

    // Holds the last delivered document; an absent path becomes a document with exists false, so a
    // deletion is reported as a snapshot.
    auto last = std::make_shared<std::optional<Document>>();
    auto handler = [path, last, onSnapshot = std::move(onSnapshot)](const std::map<QString, Document> &documents) {
        const auto it = documents.find(path);
        Document document = it == documents.end() ? missingDocument(path) : it->second;
        // The first event is always delivered; later ones only when documentChanged finds a
        // difference from the last delivered document.
        if (*last && !documentChanged(**last, document))
            return;
        *last = document;
        onSnapshot(document);
    };
    auto *stream = new ListenStream(m_connection, std::move(target), std::move(handler), std::move(onError));
    stream->start();
    return std::make_unique<Registration>(stream);
}

} // namespace nolv::cloud
