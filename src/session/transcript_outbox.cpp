/*
 * Keeps transcript documents in memory and in a JSON file until the cloud confirms each create,
 * and drives those writes. add() and load() fill the list; save() rewrites or deletes the file
 * after each change. flush() runs passes that try every entry of the signed-in user and remove
 * each one that is written. After the passes, scheduleRetry arms a timer with a doubling pause
 * while that user has entries left, and a network coming back online also flushes. deliver()
 * starts a flush and waits on passFinished until its ids are written, a pass counted as covering
 * them has finished, or time runs out.
 */
#include "session/transcript_outbox.h"

#include "cloud/cloud_error.h"
#include "cloud/firestore/firestore.h"
#include "core/exception.h"
#include "realtime/one_shot.h"
#include "session/error_text.h"
#include "session/session_log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QNetworkInformation>
#include <QSaveFile>

namespace nolv::session {

using Json = nlohmann::ordered_json;

TranscriptOutbox::TranscriptOutbox(cloud::Firestore *firestore, CurrentUid currentUid, QString directory, QObject *parent)
    : QObject(parent)
    , m_firestore(firestore)
    , m_currentUid(std::move(currentUid))
    , m_directory(std::move(directory))
{
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, [this] { flush(); });
    watchNetwork();
}

TranscriptOutbox::~TranscriptOutbox() = default;

void TranscriptOutbox::setRetryDelays(std::chrono::milliseconds first, std::chrono::milliseconds max)
{
    m_firstRetry = first;
    // max is raised to first when smaller, so the cap never undercuts the first pause; the
    // sequence restarts at first.
    m_maxRetry = std::max(first, max);
    m_nextRetry = first;
}

QString TranscriptOutbox::filePath() const
{
    return m_directory + u'/' + QLatin1String(fileName);
}

void TranscriptOutbox::watchNetwork()
{
    // Where the platform reports reachability, a returning network retries at once; the
    // timed retries cover the rest.
    if (!QNetworkInformation::instance())
        QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
    if (auto *network = QNetworkInformation::instance()) {
        connect(network, &QNetworkInformation::reachabilityChanged, this, [this](QNetworkInformation::Reachability reachability) {
            // Only a change to Online with entries waiting starts a pass, and flush() folds it
            // into any pass already running.
            if (reachability == QNetworkInformation::Reachability::Online && !m_entries.isEmpty())
                flush();
        });
    }
}

void TranscriptOutbox::load()
{
    QFile file(filePath());
    if (!file.exists())
        return;
    QList<PendingTranscript> loaded;
    try {
        if (!file.open(QIODevice::ReadOnly))
            throw Exception(file.errorString());
        const QByteArray bytes = file.readAll();
        file.close();
        const Json json = Json::parse(bytes.constBegin(), bytes.constEnd());
        if (!json.is_array())
            throw Exception(QStringLiteral("not a list"));
        for (const Json &item : json)
            loaded.append(pendingTranscriptFromJson(item));
    } catch (...) {
        const QString error = describeException(std::current_exception());
        const QString aside = filePath() + QStringLiteral(".unreadable-") + QString::number(QDateTime::currentMSecsSinceEpoch());
        QFile::rename(filePath(), aside);
        plainLog(QStringLiteral("[outbox][WARN] could not read ") + filePath() + QStringLiteral(": ") + error + QStringLiteral("; kept as ")
                 + aside);
        return;
    }
    // Ids already queued are skipped, so a load after add(), or a file with a repeated id, never
    // queues a document twice.
    for (PendingTranscript &transcript : loaded) {
        if (!contains(transcript.docId))
            m_entries.append(std::move(transcript));
    }
    plainLog(QStringLiteral("[outbox] %1 unsaved transcript documents waiting").arg(m_entries.size()));
    Q_EMIT sizeChanged();
}

void TranscriptOutbox::add(const QList<PendingTranscript> &transcripts)
{
    bool added = false;
    for (const PendingTranscript &transcript : transcripts) {
        if (contains(transcript.docId))
            continue;
        m_entries.append(transcript);
        added = true;
    }
    // Nothing new: no file write and no signal.
    if (!added)
        return;
    save();
    Q_EMIT sizeChanged();
}

bool TranscriptOutbox::contains(const QString &docId) const
{
    return std::any_of(m_entries.cbegin(), m_entries.cend(), [&](const PendingTranscript &t) { return t.docId == docId; });
}

bool TranscriptOutbox::anyPending(const QStringList &docIds) const
{
    return std::any_of(docIds.cbegin(), docIds.cend(), [this](const QString &id) { return contains(id); });
}

void TranscriptOutbox::remove(const QString &docId)
{
    // Drops the id's last error too, then rewrites the file.
    m_entries.removeIf([&](const PendingTranscript &t) { return t.docId == docId; });
    m_lastError.remove(docId);
    save();
    Q_EMIT sizeChanged();
}

void TranscriptOutbox::save()
{
    try {
        // An empty list is stored as no file at all, which load() reads as nothing waiting.
        if (m_entries.isEmpty()) {
            if (QFile::exists(filePath()) && !QFile::remove(filePath()))
                throw Exception(QStringLiteral("cannot remove the file"));
            return;
        }
        Json json = Json::array();
        for (const PendingTranscript &transcript : m_entries)
            json.push_back(toJson(transcript));
        const std::string text = json.dump();
        if (!QDir().mkpath(m_directory))
            throw Exception(QStringLiteral("cannot create ") + m_directory);
        // Written beside and renamed over the old file: a crash leaves the old or the new list.
        QSaveFile file(filePath());
        if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.commit())
            throw Exception(file.errorString());
    } catch (...) {
        plainLog(QStringLiteral("[outbox][WARN] could not write ") + filePath() + QStringLiteral(": ")
                 + describeException(std::current_exception()));
    }
}

QCoro::Task<> TranscriptOutbox::flush()
{
    // A call during a pass only asks for one more pass, which the running loop picks up, so two
    // passes never overlap.
    if (m_passRunning) {
        m_passAgain = true;
        co_return;
    }
    co_await runPasses();
}

QCoro::Task<> TranscriptOutbox::runPasses()
{
    // The outbox may be destroyed while a pass awaits the cloud; after each await the guard
    // returns without touching members.
    QPointer<TranscriptOutbox> self(this);
    m_passRunning = true;
    do {
        m_passAgain = false;
        co_await runPass();
        if (!self)
            co_return;
        // deliver() compares against this count to know when a pass that started after its ids
        // arrived has finished.
        ++m_passesDone;
    } while (m_passAgain);
    m_passRunning = false;
    scheduleRetry();
    Q_EMIT passFinished();
}

QCoro::Task<> TranscriptOutbox::runPass()
{
    QPointer<TranscriptOutbox> self(this);
    // With no signed-in user or no Firestore, the pass writes nothing and its entries wait.
    const std::optional<QString> uid = m_currentUid ? m_currentUid() : std::nullopt;
    if (!uid || !m_firestore)
        co_return;
    // Ids are listed first, and each entry is looked up again after every await, because remove()
    // and add() change m_entries meanwhile.
    QStringList ids;
    for (const PendingTranscript &transcript : std::as_const(m_entries)) {
        if (transcript.uid == *uid)
            ids.append(transcript.docId);
    }
    for (const QString &docId : ids) {
        const auto it = std::find_if(m_entries.cbegin(), m_entries.cend(), [&](const PendingTranscript &t) { return t.docId == docId; });
        if (it == m_entries.cend() || !m_firestore)
            continue;
        const QString path = documentPath(*it);
        const cloud::FieldMap fields = encodeNewTranscript(*it);
        bool written = false;
        QString error;
        try {
            // create refuses an existing document, which is what makes a repeated write of the
            // same id harmless.
            co_await m_firestore->create(path, fields);
            written = true;
        } catch (const cloud::CloudError &failure) {
            // Already there: an earlier attempt was written and its answer lost.
            written = failure.code() == QLatin1String("already-exists");
            if (!written)
                error = failure.message();
        } catch (...) {
            error = errorText(std::current_exception());
        }
        if (!self)
            co_return;
        if (written) {
            plainLog(QStringLiteral("[outbox] saved ") + path);
            remove(docId);
            Q_EMIT this->written(docId);
        } else {
            plainLog(QStringLiteral("[outbox][WARN] could not save ") + path + QStringLiteral(": ") + error);
            // Kept for deliver() to report; a later successful write clears it through remove().
            m_lastError.insert(docId, error);
        }
    }
}

void TranscriptOutbox::scheduleRetry()
{
    const std::optional<QString> uid = m_currentUid ? m_currentUid() : std::nullopt;
    // Only the signed-in user's entries keep the timer running. With none, the pause resets to the
    // first one, so the next failure starts short again.
    const bool waiting = uid && std::any_of(m_entries.cbegin(), m_entries.cend(), [&](const PendingTranscript &t) { return t.uid == *uid; });
    if (!waiting) {
        m_nextRetry = m_firstRetry;
        m_retryTimer.stop();
        return;
    }
    m_retryTimer.start(m_nextRetry);
    // With the default delays the pauses run 5, 10, 20, 40, 80 and 160 s, then 300 s, the cap, for
    // every later failed pass.
    m_nextRetry = std::min(m_nextRetry * 2, m_maxRetry);
}

QCoro::Task<> TranscriptOutbox::deliver(QStringList docIds, std::chrono::milliseconds timeout)
{
    QPointer<TranscriptOutbox> self(this);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A pass already under way may have listed the documents before these arrived: it is
    // followed by another one, and only that one counts.
    const quint64 needed = m_passesDone + (m_passRunning ? 2 : 1);
    // Started but not awaited; progress is read from m_passesDone and passFinished below.
    flush();
    while (true) {
        if (!self)
            throw Exception(QStringLiteral("the transcript was not saved"));
        if (!anyPending(docIds))
            co_return;
        // Every needed pass is done and an id is still waiting, so those passes failed it or had
        // no user to write for.
        if (m_passesDone >= needed && !m_passRunning) {
            QString error;
            // The error of the last listed id that has one wins. With none recorded, no pass tried
            // them, and the message reports that nobody is signed in.
            for (const QString &id : std::as_const(docIds))
                error = m_lastError.value(id, error);
            if (error.isEmpty())
                error = QStringLiteral("nobody is signed in");
            throw Exception(error);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds(0))
            throw Exception(QStringLiteral("no answer from the cloud within %1 s").arg(timeout.count() / 1000.0));
        // Waits at most the time left, then rechecks the ids, the pass count and the deadline.
        co_await realtime::waitForSignal(this, &TranscriptOutbox::passFinished, left);
    }
}

} // namespace nolv::session
