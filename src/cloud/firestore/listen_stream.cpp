/*
 * Keeps one Firestore Listen target in step with the service and hands its whole document set to
 * the snapshot handler at each consistent point. ListenStream opens a gRPC Listen call through
 * ListenReactor, which runs on gRPC's threads and posts each response and the final status back
 * through the Mailbox, tagged with the generation of its call; anything tagged with an older
 * generation is ignored. Changes gather in m_pending until the service marks a consistent
 * snapshot, and only then merge into m_documents and adopt the resume token. Transient ends
 * reconnect after a growing back-off; permanent ones stop the stream and reach the error handler.
 */
#include "cloud/firestore/listen_stream.h"

#include "cloud/firestore/thread_hand_over.h"
#include "cloud/firestore/value_codec.h"

#include <QPointer>

namespace nolv::cloud::firestore_detail {

namespace {
// Each stream carries one target, so this single id is the only one responses are matched against.
constexpr int kTargetId = 1;
}

// Owns the context of one Listen call, shared by the stream (which may cancel it) and the
// reactor, which releases the context when the call is over and then reports the call ended
// to the connection's count.
struct StreamHandle
{
    std::unique_ptr<grpc::ClientContext> context;
    std::shared_ptr<CallsInFlight> inFlight;
    std::mutex mutex;
    bool over = false;

    // May be called at any time, before or after the call ends; once OnDone has set over and
    // released the context, it does nothing.
    void cancel()
    {
        std::lock_guard lock(mutex);
        if (!over)
            context->TryCancel();
    }
};

// The gRPC side of one Listen call: sends the target, forwards every response and the final
// status to the stream's thread, then deletes itself.
class ListenReactor : public grpc::ClientBidiReactor<v1::ListenRequest, v1::ListenResponse>
{
public:
    ListenReactor(v1::ListenRequest request, std::shared_ptr<Mailbox> mailbox, std::shared_ptr<StreamHandle> handle, ListenStream *owner,
                  quint64 generation)
        : m_request(std::move(request))
        , m_mailbox(std::move(mailbox))
        , m_handle(std::move(handle))
        , m_owner(owner)
        , m_generation(generation)
    {
    }

    // gRPC runs the callbacks on threads of its own, one read after the other and OnDone last
    // (thread_hand_over.h).
    void start(v1::Firestore::Stub &stub)
    {
        // The request is queued before StartCall, so the target is sent as the call opens, and the
        // first read is armed at the same time.
        stub.async()->Listen(m_handle->context.get(), this);
        StartWrite(&m_request);
        StartRead(&m_response);
        handOver(this);
        StartCall();
        handOver(this);
    }

    // The single request is the only write, so a finished write needs no follow-up.
    void OnWriteDone(bool) override {}

    void OnReadDone(bool ok) override
    {
        takeOver(this);
        // A failed read means the stream is ending; OnDone follows and reports the status, so no
        // further read is armed.
        if (!ok)
            return;
        // Moved into a shared pointer so the posted functor stays cheap to copy; m_response is
        // then cleared before it is reused for the next read.
        auto response = std::make_shared<v1::ListenResponse>(std::move(m_response));
        m_response.Clear();
        // The generation lets the stream drop responses of a call it has since replaced or
        // stopped.
        m_mailbox->post([owner = m_owner, generation = m_generation, response] { owner->onResponse(generation, *response); });
        handOver(this);
        StartRead(&m_response);
        handOver(this);
    }

    void OnDone(const grpc::Status &status) override
    {
        takeOver(this);
        // Copied out first: the handle is a member and goes with delete this, yet the count must
        // be told afterwards.
        const std::shared_ptr<CallsInFlight> inFlight = m_handle->inFlight;
        {
            std::lock_guard lock(m_handle->mutex);
            m_handle->over = true;
            // Releasing the context here, under the mutex, is what makes a later cancel() from the
            // stream do nothing.
            m_handle->context.reset();
        }
        m_mailbox->post([owner = m_owner, generation = m_generation, status] { owner->onStreamDone(generation, status); });
        delete this;
        // Ending the count only after the reactor is deleted means a waiter on the count never
        // sees it reach zero while this reactor still exists.
        inFlight->end();
    }

private:
    v1::ListenRequest m_request;
    v1::ListenResponse m_response;
    std::shared_ptr<Mailbox> m_mailbox;
    std::shared_ptr<StreamHandle> m_handle;
    ListenStream *m_owner;
    quint64 m_generation;
};

ListenStream::ListenStream(std::shared_ptr<Connection> connection, v1::Target target, SnapshotHandler onSnapshot, ListenErrorHandler onError)
    : m_connection(std::move(connection))
    , m_target(std::move(target))
    , m_onSnapshot(std::move(onSnapshot))
    , m_onError(std::move(onError))
    , m_mailbox(std::make_shared<Mailbox>(this))
    , m_delay(m_connection->backoffInitial)
{
    // The target id is forced to kTargetId whatever the caller set, so concernsUs() matches it.
    m_target.set_target_id(kTargetId);
    m_reconnectTimer.setSingleShot(true);
    connect(&m_reconnectTimer, &QTimer::timeout, this, [this] { openStream(); });
    // A service may accept a target and then never bring it in sync: one that lost its history
    // (a restarted emulator) after a resume token, the emulator now and then for a new target
    // added while a write commits. A stream that has gone without progress for the catch-up
    // time before its first consistent snapshot is opened again, reading the whole target.
    m_catchUpWatchdog.setSingleShot(true);
    connect(&m_catchUpWatchdog, &QTimer::timeout, this, [this] {
        qCInfo(lcFirestore) << "listener made no progress towards a consistent snapshot for" << m_connection->catchUpTimeout.count()
                            << "ms; reading the whole target again";
        // Clears the resume token, so the new call reads the whole target rather than resuming
        // where it stalled.
        restart(false);
    });
}

ListenStream::~ListenStream()
{
    stop();
}

void ListenStream::start()
{
    openStream();
}

void ListenStream::stop()
{
    m_stopped = true;
    // Bumping the generation makes posts already queued on this thread's event loop, which close()
    // cannot recall, fail the generation checks.
    ++m_generation;
    m_reconnectTimer.stop();
    m_catchUpWatchdog.stop();
    m_mailbox->close();
    // Cancelling lets the reactor reach OnDone, which releases the call's context.
    if (m_handle)
        m_handle->cancel();
}

QCoro::Task<> ListenStream::openStream()
{
    if (m_stopped)
        co_return;
    // Claims a new generation up front; a restart or stop during the token wait bumps it again,
    // and the checks after the await then drop this attempt.
    const quint64 generation = ++m_generation;
    // The object may be destroyed while the coroutine waits for the token, so a QPointer guards it
    // and the connection is held by a local copy.
    QPointer<ListenStream> self(this);
    std::shared_ptr<Connection> connection = m_connection;
    std::unique_ptr<grpc::ClientContext> context;
    try {
        context = co_await connection->newContext(false);
    } catch (const std::exception &error) {
        // A failed token fetch is treated like a transient stream end: retry after the back-off,
        // unless this attempt has been superseded.
        if (self && generation == m_generation)
            reconnectLater(QStringLiteral("no token: %1").arg(QString::fromUtf8(error.what())));
        co_return;
    }
    if (!self || m_stopped || generation != m_generation)
        co_return;

    v1::ListenRequest request;
    request.set_database(connection->database());
    *request.mutable_add_target() = m_target;
    // With a resume token the service sends only what changed since the last consistent snapshot;
    // without one it sends the whole set, which is why m_pendingIsWholeSet follows the token
    // below.
    if (!m_resumeToken.empty())
        request.mutable_add_target()->set_resume_token(m_resumeToken);
    // Started before the call exists, so a stream that never gets going is reopened too.
    m_catchUpWatchdog.start(m_connection->catchUpTimeout);
    // Anything gathered for an earlier call is dropped; the new call rebuilds it from the resume
    // token, and no token of its own is adopted before its first consistent snapshot.
    m_pending.clear();
    m_pendingIsWholeSet = m_resumeToken.empty();
    m_current = false;
    m_candidateToken.clear();

    // A new handle per call keeps a cancel() aimed at the old call from reaching this one.
    m_handle = std::make_shared<StreamHandle>();
    m_handle->context = std::move(context);
    m_handle->inFlight = connection->callsInFlight();
    // Counted as begun before the reactor exists; the reactor's OnDone ends it.
    m_handle->inFlight->begin();
    auto *reactor = new ListenReactor(std::move(request), m_mailbox, m_handle, this, generation);
    reactor->start(connection->stub());
}

bool ListenStream::concernsUs(const google::protobuf::RepeatedField<int32_t> &targetIds) const
{
    return std::find(targetIds.begin(), targetIds.end(), kTargetId) != targetIds.end();
}

void ListenStream::onResponse(quint64 generation, const v1::ListenResponse &response)
{
    if (m_stopped || generation != m_generation)
        return;
    qCDebug(lcFirestore).noquote() << "listen response:" << QString::fromStdString(response.ShortDebugString()).left(300);
    // Anything for this target is progress; the service's global heartbeats are not.
    const bool global = response.has_target_change() && response.target_change().target_ids().empty();
    // start() without an argument restarts the watchdog with its last interval; once
    // applySnapshot() has stopped it, progress no longer arms it.
    if (m_catchUpWatchdog.isActive() && !global)
        m_catchUpWatchdog.start();
    switch (response.response_type_case()) {
    case v1::ListenResponse::kTargetChange:
        onTargetChange(response.target_change());
        break;
    case v1::ListenResponse::kDocumentChange: {
        const auto &change = response.document_change();
        const QString path = m_connection->pathOf(change.document().name());
        // A change naming our target in target_ids is a document entering or changing in it; one
        // naming it only in removed_target_ids has left the target and is recorded like a
        // deletion.
        if (concernsUs(change.target_ids()))
            m_pending[path] = decodeDocument(change.document(), path);
        else if (concernsUs(change.removed_target_ids()))
            m_pending[path] = std::nullopt;
        break;
    }
    case v1::ListenResponse::kDocumentDelete:
        // Deletes and removals are recorded as gone without looking at their target ids.
        m_pending[m_connection->pathOf(response.document_delete().document())] = std::nullopt;
        break;
    case v1::ListenResponse::kDocumentRemove:
        m_pending[m_connection->pathOf(response.document_remove().document())] = std::nullopt;
        break;
    case v1::ListenResponse::kFilter: {
        const auto &filter = response.filter();
        // Example: five known documents plus one pending addition make six; a filter count of five
        // means a removal went unreported, and restart(false) reads the whole target again.
        if (filter.target_id() == kTargetId && size_t(filter.count()) != currentWithPending().size()) {
            // Something left the target while we were away and the service could not tell
            // what: fetch the whole set again and compare.
            qCInfo(lcFirestore) << "listener out of sync with the service; re-reading the whole target";
            restart(false);
        }
        break;
    }
    default:
        break;
    }
}

void ListenStream::onTargetChange(const v1::TargetChange &change)
{
    // A change listing no target ids applies to every target, this one included.
    const bool forUs = change.target_ids().empty() || concernsUs(change.target_ids());
    switch (change.target_change_type()) {
    case v1::TargetChange::REMOVE:
        if (forUs) {
            // A removal with an error cause is permanent and stops the stream; one without a cause
            // reopens it, keeping the resume token.
            if (change.has_cause() && change.cause().code() != 0)
                fail(toCloudError(change.cause().code(), change.cause().message()));
            else
                restart(true);
            return;
        }
        break;
    case v1::TargetChange::CURRENT:
        // CURRENT alone publishes nothing; the snapshot waits for the global NO_CHANGE with a read
        // time below.
        if (forUs)
            m_current = true;
        break;
    case v1::TargetChange::RESET:
        if (forUs) {
            // The service is sending the target anew, so pending changes are dropped and the known
            // set will not be merged with what follows.
            m_pending.clear();
            m_pendingIsWholeSet = true;
            m_current = false;
        }
        break;
    case v1::TargetChange::ADD:
    case v1::TargetChange::NO_CHANGE:
    default:
        break;
    }
    // Only a candidate: it becomes the resume token when a consistent snapshot is applied, so a
    // reconnection never resumes past changes that were not yet delivered.
    if (forUs && !change.resume_token().empty())
        m_candidateToken = change.resume_token();
    // A global change with a read time marks a consistent snapshot of every current target.
    if (change.target_change_type() == v1::TargetChange::NO_CHANGE && change.target_ids().empty() && change.has_read_time() && m_current)
        applySnapshot();
}

std::map<QString, Document> ListenStream::currentWithPending() const
{
    std::map<QString, Document> documents;
    // Example: m_documents {a, b} and m_pending {b: gone, c: new} give {a, c}; when the set is
    // being sent anew the result is just {c}.
    if (!m_pendingIsWholeSet)
        documents = m_documents;
    for (const auto &[path, document] : m_pending) {
        if (document)
            documents[path] = *document;
        else
            documents.erase(path);
    }
    return documents;
}

void ListenStream::applySnapshot()
{
    m_documents = currentWithPending();
    m_pending.clear();
    m_pendingIsWholeSet = false;
    // An empty candidate keeps the previous token.
    if (!m_candidateToken.empty())
        m_resumeToken = m_candidateToken;
    // Reaching a consistent snapshot resets the reconnection back-off to its initial value.
    m_delay = m_connection->backoffInitial;
    m_catchUpWatchdog.stop();
    // m_current stays set, so each later global NO_CHANGE with a read time publishes again with
    // the changes gathered since.
    m_onSnapshot(m_documents);
}

void ListenStream::restart(bool keepResumeToken)
{
    if (!keepResumeToken)
        m_resumeToken.clear();
    ++m_generation; // ignore the rest of the old call
    m_catchUpWatchdog.stop();
    // The cancelled call's OnDone still arrives, but with the old generation, and is ignored.
    if (m_handle)
        m_handle->cancel();
    openStream();
}

void ListenStream::onStreamDone(quint64 generation, const grpc::Status &status)
{
    if (m_stopped || generation != m_generation)
        return;
    // isTransient() decides which codes are retried; any other code ends the listener for good.
    if (!isTransient(status.error_code())) {
        fail(toCloudError(status));
        return;
    }
    // An expired token is one transient cause, so the token source is told to drop it before
    // reconnecting.
    if (status.error_code() == grpc::UNAUTHENTICATED)
        m_connection->tokens().invalidateToken();
    reconnectLater(codeName(status.error_code()) + QLatin1String(": ") + QString::fromStdString(status.error_message()));
}

void ListenStream::reconnectLater(const QString &why)
{
    if (m_stopped)
        return;
    qCInfo(lcFirestore).noquote() << "listener stream ended (" << why << "); reconnecting in" << m_delay.count() << "ms";
    // Changes of the ended call are dropped; the next call resumes from m_resumeToken and the
    // service sends them again.
    m_pending.clear();
    m_catchUpWatchdog.stop();
    // The timer uses the current delay, then the next one grows by half, capped: with 1000 ms
    // initial and 5000 ms maximum the waits are 1000, 1500, 2250, 3375, 5000 ms.
    m_reconnectTimer.start(m_delay);
    m_delay = std::min(m_connection->backoffMaximum, std::chrono::milliseconds(m_delay.count() * 3 / 2));
}

void ListenStream::fail(const CloudError &error)
{
    qCWarning(lcFirestore).noquote() << "listener stopped:" << error.code() << error.message();
    // Copied before stop() and called from the local copy, so nothing of this object is touched
    // once the handler runs, even if the handler deletes it.
    const ListenErrorHandler onError = m_onError;
    stop();
    if (onError)
        onError(error);
}

} // namespace nolv::cloud::firestore_detail
