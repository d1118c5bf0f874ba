#include "sync/cloud_sync.h"

#include "cloud/cloud_error.h"
#include "cloud/firestore/firestore.h"
#include "cloud/model/fields.h"
#include "cloud/model/paths.h"
#include "cloud/storage/storage.h"
#include "core/guarded_task.h"
#include "store/library.h"
#include "store/store_error.h"
#include "sync/push_failure.h"
#include "sync/sync_log.h"

#include <algorithm>

namespace nolv::sync {

using cloud::model::DocumentWrite;
using store::PendingWrite;

namespace {

struct Failure
{
    QString code;
    QString message;

    // On one line: the service's texts may span several.
    QString text() const { return code + QStringLiteral(": ") + message.simplified(); }
};

Failure failureOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const cloud::CloudError &failure) {
        return {failure.code(), failure.message()};
    } catch (const store::StoreError &failure) {
        return {failure.code(), failure.message()};
    } catch (const std::exception &failure) {
        return {QStringLiteral("unknown"), QString::fromUtf8(failure.what())};
    } catch (...) {
        return {QStringLiteral("unknown"), QStringLiteral("an unknown failure")};
    }
}

// Builds the commit before its first suspension; nothing touches `firestore` afterwards (the
// caller may be gone by the time the answer comes).
QCoro::Task<> commitWrites(cloud::Firestore &firestore, QList<DocumentWrite> writes)
{
    cloud::WriteBatch batch = firestore.batch();
    for (const DocumentWrite &write : writes)
        cloud::model::addTo(batch, write);
    co_await batch.commit();
}

QString seconds(std::chrono::milliseconds delay)
{
    return QString::number(double(delay.count()) / 1000.0);
}

} // namespace

CloudSync::CloudSync(store::Library &library, cloud::Firestore &firestore, cloud::Storage &storage, QObject *parent)
    : QObject(parent)
    , m_library(library)
    , m_firestore(firestore)
    , m_storage(storage)
{
    if (library.mode() != store::Library::Mode::Cloud)
        throw Exception(QStringLiteral("a library in local mode has nothing to sync"));
    m_listenRetry.setSingleShot(true);
    connect(&m_listenRetry, &QTimer::timeout, this, &CloudSync::subscribe);
    m_pushRetry.setSingleShot(true);
    connect(&m_pushRetry, &QTimer::timeout, this, &CloudSync::schedulePush);
    connect(&library, &store::Library::pendingWritesChanged, this, &CloudSync::onPendingWritesChanged);
    m_pendingCount = library.pendingCount();
}

CloudSync::~CloudSync()
{
    halt();
}

void CloudSync::setRetryDelays(std::chrono::milliseconds first, std::chrono::milliseconds max)
{
    m_firstDelay = first;
    m_maxDelay = std::max(first, max);
    m_pushDelay = first;
    m_listenDelay = first;
}

void CloudSync::setMaxWritesPerCommit(int writes)
{
    m_batchRules.maxWrites = std::max(1, writes);
}

void CloudSync::start()
{
    if (m_running)
        return;
    m_running = true;
    ++m_run;
    m_pushDelay = m_listenDelay = m_firstDelay;
    m_failedTries = 0;
    m_listenFailing = false;
    m_batchRules.singleThrough = 0;
    m_batchRules.createsLanded.reset();
    m_checkedMissing.reset();
    setLastError({});

    // Where the platform reports reachability, a returning network retries at once; the timed
    // retries cover the rest.
    if (!QNetworkInformation::instance())
        QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
    if (auto *network = QNetworkInformation::instance()) {
        connect(network, &QNetworkInformation::reachabilityChanged, this, &CloudSync::onReachabilityChanged, Qt::UniqueConnection);
        m_networkDown = network->reachability() == QNetworkInformation::Reachability::Disconnected;
    }
    onPendingWritesChanged();
    qCInfo(lcSync).noquote() << QStringLiteral("[sync] following %1; %2 pending writes")
                                    .arg(cloud::model::transcriptionsPath(m_library.uid()))
                                    .arg(m_pendingCount);
    subscribe();
    refreshState();
}

void CloudSync::stop()
{
    halt();
    refreshState();
}

void CloudSync::halt()
{
    if (!m_running)
        return;
    m_running = false;
    ++m_run;
    m_listener.reset();
    m_listed = false;
    m_listenRetry.stop();
    m_pushRetry.stop();
    m_pushQueued = false;
    m_toReadAgain.clear();
    if (auto *network = QNetworkInformation::instance())
        disconnect(network, nullptr, this, nullptr);
}

void CloudSync::retryNow()
{
    if (!m_running)
        return;
    if (!m_listed) {
        m_listenRetry.stop();
        subscribe();
    }
    if (m_pushRetry.isActive()) {
        m_pushRetry.stop();
        schedulePush();
    }
}

// ---- following the cloud ------------------------------------------------------------------

void CloudSync::subscribe()
{
    if (!m_running)
        return;
    m_listed = false;
    m_createdSinceSubscribing.clear();
    m_listener.reset();
    try {
        m_listener = m_firestore.listenQuery(
            cloud::model::transcriptionsPath(m_library.uid()), QString(cloud::model::transcript::createdAt), true,
            [this](const std::vector<cloud::DocumentChange> &changes, const cloud::QuerySnapshot &snapshot) { onSnapshot(changes, snapshot); },
            [this](const cloud::CloudError &error) { onListenError(error); });
    } catch (const cloud::CloudError &error) {
        onListenError(error);
    }
}

void CloudSync::onSnapshot(const std::vector<cloud::DocumentChange> &changes, const cloud::QuerySnapshot &snapshot)
{
    std::vector<cloud::Document> documents;
    documents.reserve(changes.size());
    for (const cloud::DocumentChange &change : changes) {
        if (change.document.path == m_reading)
            m_readOvertaken = true;
        if (change.type == cloud::DocumentChange::Type::Removed) {
            cloud::Document gone;
            gone.id = change.document.id;
            gone.path = change.document.path;
            documents.push_back(std::move(gone));
        } else {
            documents.push_back(change.document);
        }
    }
    try {
        m_library.applyRemote(documents);
        if (!m_listed) {
            // Transcripts acknowledged since subscribing may be newer than this list: they
            // are in the cloud all the same.
            QSet<QString> listed = m_createdSinceSubscribing;
            for (const cloud::Document &document : snapshot.documents)
                listed.insert(document.id);
            const QStringList removed = m_library.removeSavedNotIn(listed);
            if (!removed.isEmpty())
                qCInfo(lcSync).noquote() << QStringLiteral("[sync] removed %1 transcripts deleted elsewhere meanwhile").arg(removed.size());
            if (m_listenFailing)
                qCInfo(lcSync).noquote() << "[sync] following the transcriptions again";
            m_listed = true;
            m_listenFailing = false;
            m_listenDelay = m_firstDelay;
            schedulePush();
        }
    } catch (...) {
        // What the service sent is not stored and will not come again: read the whole list anew.
        const Failure failure = failureOf(std::current_exception());
        m_listener.reset();
        m_listed = false;
        qCWarning(lcSync).noquote() << QStringLiteral("[sync] could not store the cloud's changes (%1); reading them all again in %2 s")
                                           .arg(failure.text(), seconds(m_listenDelay));
        setLastError(failure.text());
        m_listenRetry.start(m_listenDelay);
        m_listenDelay = std::min(m_listenDelay * 2, m_maxDelay);
    }
    refreshState();
}

void CloudSync::onListenError(const cloud::CloudError &error)
{
    m_listener.reset();
    m_listed = false;
    const Failure failure{error.code(), error.message()};
    if (!m_listenFailing)
        qCWarning(lcSync).noquote() << QStringLiteral("[sync] following the transcriptions failed (%1); trying again in %2 s")
                                           .arg(failure.text(), seconds(m_listenDelay));
    m_listenFailing = true;
    m_listenFailureCode = failure.code;
    setLastError(failure.text());
    m_listenRetry.start(m_listenDelay);
    m_listenDelay = std::min(m_listenDelay * 2, m_maxDelay);
    refreshState();
}

void CloudSync::onReachabilityChanged(QNetworkInformation::Reachability reachability)
{
    m_networkDown = reachability == QNetworkInformation::Reachability::Disconnected;
    if (reachability == QNetworkInformation::Reachability::Online)
        retryNow();
    refreshState();
}

void CloudSync::onPendingWritesChanged()
{
    try {
        const int count = m_library.pendingCount();
        if (count != m_pendingCount) {
            m_pendingCount = count;
            Q_EMIT pendingCountChanged();
        }
    } catch (const store::StoreError &) {
        // Logged by the store; the count stays as it was.
    }
    if (!m_running)
        return;
    // New writes: a failing head is tried again at once rather than after its pause.
    m_pushRetry.stop();
    schedulePush();
    refreshState();
}

// ---- pushing --------------------------------------------------------------------------------

bool CloudSync::canPush() const
{
    return m_running && m_listed && !m_inFlight && !m_pushRetry.isActive();
}

// One step at a time, from the event loop: a push that ends at once never nests the next one.
void CloudSync::schedulePush()
{
    if (!canPush() || m_pushQueued)
        return;
    m_pushQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this, run = m_run] {
            if (run != m_run)
                return;
            m_pushQueued = false;
            pushNext();
        },
        Qt::QueuedConnection);
}

void CloudSync::pushNext()
{
    if (!canPush())
        return;
    try {
        if (!m_toReadAgain.isEmpty()) {
            readAgain(m_toReadAgain.first());
            return;
        }
        const QList<PendingWrite> entries = m_library.pendingWrites(m_batchRules.maxWrites);
        if (!entries.isEmpty())
            push(takeBatch(entries, m_batchRules));
    } catch (...) {
        const Failure failure = failureOf(std::current_exception());
        failTransient(0, failure.code, failure.message);
    }
    refreshState();
}

void CloudSync::push(const PendingBatch &batch)
{
    m_inFlight = true;
    const quint64 run = m_run;
    auto done = [this, run, batch] {
        m_inFlight = false;
        if (run == m_run)
            onPushed(batch);
        else
            schedulePush(); // a later start() waited for this push to end
    };
    auto failed = [this, run, batch](const std::exception_ptr &error) {
        m_inFlight = false;
        if (run == m_run) {
            const Failure failure = failureOf(error);
            onPushFailed(batch, failure.code, failure.message);
        } else {
            schedulePush();
        }
    };
    if (batch.kind == PendingWrite::Kind::StorageDelete)
        startGuarded(this, m_storage.remove(batch.storagePath), std::move(done), std::move(failed));
    else
        startGuarded(this, commitWrites(m_firestore, batch.writes), std::move(done), std::move(failed));
}

void CloudSync::onPushed(const PendingBatch &batch)
{
    try {
        for (const qint64 seq : batch.seqs)
            m_library.acknowledgePending(seq);
    } catch (...) {
        // Still queued: the next push finds them done (a create) or does them again.
        const Failure failure = failureOf(std::current_exception());
        failTransient(0, failure.code, failure.message);
        return;
    }
    const QString transcripts = cloud::model::transcriptionsPath(m_library.uid()) + u'/';
    for (const DocumentWrite &write : batch.writes) {
        if (write.kind == DocumentWrite::Kind::Create && write.path.startsWith(transcripts))
            m_createdSinceSubscribing.insert(write.path.mid(transcripts.size()));
    }
    if (batch.withoutCreates)
        m_batchRules.createsLanded.reset();
    m_checkedMissing.reset();
    endFailureStreak();
    schedulePush();
    refreshState();
}

void CloudSync::onPushFailed(const PendingBatch &batch, const QString &code, const QString &message)
{
    const bool storage = batch.kind == PendingWrite::Kind::StorageDelete;
    const PushVerdict verdict = storage ? storageDeleteVerdict(code) : commitVerdict(code);
    const qint64 head = batch.seqs.first();
    const bool several = batch.seqs.size() > 1;
    switch (verdict) {
    case PushVerdict::Done:
        onPushed(batch);
        return;
    case PushVerdict::CreatedBefore:
    case PushVerdict::Refused:
        if (several) {
            // One of the entries did it: push them one by one to learn which.
            m_batchRules.singleThrough = batch.seqs.last();
        } else if (verdict == PushVerdict::CreatedBefore) {
            // The creates landed on an earlier try whose answer was lost; that try may or may
            // not have carried the entry's other writes, so those go again on their own.
            if (writesBesideCreates(batch.writes).isEmpty()) {
                onPushed(batch);
                return;
            }
            m_batchRules.createsLanded = head;
        } else if (code == QLatin1String("not-found") && m_checkedMissing != head) {
            // An update or a must-exist merge met no document. Once the documents are read
            // again, the writes that need one deleted elsewhere leave the entry (the store's
            // rule for deletions from elsewhere, with its line) and the rest is pushed again;
            // only a second refusal drops the entry.
            m_checkedMissing = head;
            QStringList paths;
            for (const DocumentWrite &write : batch.writes)
                paths.append(write.path);
            readAgainLater(paths);
        } else {
            refuse(batch, Failure{code, message}.text());
        }
        schedulePush();
        refreshState();
        return;
    case PushVerdict::Transient:
        failTransient(head, code, message);
        return;
    }
}

// The head entry, refused on its own. The store may have changed it while it was on its way
// (a write whose document was deleted elsewhere leaves the queue): then the rest of it is
// pushed again, and when nothing of it is left there is nothing to drop.
void CloudSync::refuse(const PendingBatch &batch, const QString &error)
{
    const qint64 seq = batch.seqs.first();
    QStringList paths;
    try {
        const QList<PendingWrite> head = m_library.pendingWrites(1);
        if (head.isEmpty() || head.first().seq != seq)
            return;
        if ((batch.withoutCreates ? writesBesideCreates(head.first().writes) : head.first().writes) != batch.writes)
            return;
        paths = m_library.dropPending(seq, error);
    } catch (...) {
        const Failure failure = failureOf(std::current_exception());
        failTransient(0, failure.code, failure.message);
        return;
    }
    if (m_batchRules.createsLanded == seq)
        m_batchRules.createsLanded.reset();
    m_checkedMissing.reset();
    const QString what = batch.kind == PendingWrite::Kind::StorageDelete ? QStringLiteral("the delete of ") + batch.storagePath
                                                                         : paths.join(QStringLiteral(", "));
    qCWarning(lcSync).noquote() << QStringLiteral("[sync] the cloud refused a pending write for good (%1); dropped it: %2").arg(error, what);
    setLastError(error);
    readAgainLater(paths);
    Q_EMIT writeRefused(paths, error);
}

void CloudSync::readAgainLater(const QStringList &paths)
{
    // Only this user's documents can be read (and stored) again.
    const QString root = cloud::model::userDocPath(m_library.uid()) + u'/';
    for (const QString &path : paths) {
        if (path.startsWith(root) && !m_toReadAgain.contains(path))
            m_toReadAgain.append(path);
    }
}

// The store shows a refused write until the document is read again: the listener sends only
// what changes in the cloud.
void CloudSync::readAgain(const QString &path)
{
    m_inFlight = true;
    m_reading = path;
    m_readOvertaken = false;
    const quint64 run = m_run;
    startGuarded(
        this, m_firestore.get(path),
        [this, run](cloud::Document document) {
            m_inFlight = false;
            m_reading.clear();
            if (run == m_run)
                onReadAgain(document);
            else
                schedulePush();
        },
        [this, run, path](const std::exception_ptr &error) {
            m_inFlight = false;
            m_reading.clear();
            if (run != m_run) {
                schedulePush();
                return;
            }
            const Failure failure = failureOf(error);
            if (commitVerdict(failure.code) != PushVerdict::Refused) {
                failTransient(0, failure.code, failure.message);
                return;
            }
            qCWarning(lcSync).noquote() << QStringLiteral("[sync] could not read %1 from the cloud again (%2); the library keeps its version")
                                               .arg(path, failure.text());
            m_toReadAgain.removeAll(path);
            schedulePush();
            refreshState();
        });
}

void CloudSync::onReadAgain(const cloud::Document &document)
{
    try {
        // A change the listener delivered meanwhile is at least as new as this read.
        if (!m_readOvertaken)
            m_library.applyRemote({document});
    } catch (...) {
        const Failure failure = failureOf(std::current_exception());
        failTransient(0, failure.code, failure.message);
        return;
    }
    m_toReadAgain.removeAll(document.path);
    endFailureStreak();
    schedulePush();
    refreshState();
}

// `seq` is the entry that failed, or 0 for a failure of the store or of a read.
void CloudSync::failTransient(qint64 seq, const QString &code, const QString &message)
{
    const Failure failure{code, message};
    if (seq > 0) {
        try {
            m_library.recordPendingFailure(seq, failure.text());
        } catch (const store::StoreError &) {
            // Logged by the store; counting the attempt is only for the record.
        }
    }
    if (++m_failedTries == 1)
        qCWarning(lcSync).noquote() << QStringLiteral("[sync] could not push pending writes (%1); %2 waiting, trying again in %3 s")
                                           .arg(failure.text())
                                           .arg(m_pendingCount)
                                           .arg(seconds(m_pushDelay));
    m_failureCode = code;
    setLastError(failure.text());
    m_pushRetry.start(m_pushDelay);
    m_pushDelay = std::min(m_pushDelay * 2, m_maxDelay);
    refreshState();
}

void CloudSync::endFailureStreak()
{
    if (m_failedTries > 0)
        qCInfo(lcSync).noquote() << QStringLiteral("[sync] pending writes go through again after %1 failed tries").arg(m_failedTries);
    m_failedTries = 0;
    m_failureCode.clear();
    m_pushDelay = m_firstDelay;
}

// ---- status ---------------------------------------------------------------------------------

void CloudSync::setLastError(const QString &error)
{
    if (error == m_lastError)
        return;
    m_lastError = error;
    Q_EMIT lastErrorChanged();
}

void CloudSync::refreshState()
{
    State next = State::InSync;
    if (!m_running)
        next = State::Stopped;
    else if (m_failedTries > 0)
        next = meansOffline(m_failureCode) ? State::Offline : State::Retrying;
    else if (m_listenFailing)
        next = meansOffline(m_listenFailureCode) ? State::Offline : State::Retrying;
    else if (m_networkDown)
        next = State::Offline;
    else if (!m_listed)
        next = State::Connecting;
    else if (m_pendingCount > 0 || !m_toReadAgain.isEmpty() || m_inFlight)
        next = State::Syncing;
    if (next == m_state)
        return;
    m_state = next;
    Q_EMIT stateChanged();
}

} // namespace nolv::sync
