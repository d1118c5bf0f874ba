/*
 * Stores the refresh token with QtKeychain and the profile through a SavedAccountFile. Each
 * operation builds a one-shot keychain job for the project's key, starts it and awaits its
 * finished signal. A read, write or delete error other than a missing entry marks the store
 * unavailable, after which load and save return without touching the keychain, while removeToken
 * still runs. clear writes the signed-out mark before deleting the token, and load completes a
 * pending sign-out before anything else.
 */
#include "cloud/auth/keychain_refresh_token_store.h"

#include "cloud/auth/cloud_auth_log.h"
#include "core/exception.h"

#include <QCoroSignal>
#include <QStandardPaths>
#include <QUrl>
#include <qt6keychain/keychain.h>

#include <memory>

namespace nolv::cloud {
namespace {

struct DeleteLater
{
    // Deletion is deferred to the event loop instead of happening inside the unique_ptr's
    // destructor.
    void operator()(QObject *object) const { object->deleteLater(); }
};

template<typename Job>
std::unique_ptr<Job, DeleteLater> makeJob(const QString &key)
{
    std::unique_ptr<Job, DeleteLater> job(new Job(KeychainRefreshTokenStore::serviceName()));
    // Auto-delete is off because the unique_ptr owns the job and the caller still reads error()
    // after it finished.
    job->setAutoDelete(false);
    job->setInsecureFallback(false); // never a plain file
    job->setKey(key);
    return job;
}

QCoro::Task<> run(QKeychain::Job *job)
{
    // The awaiter on finished is set up before start(), so the signal cannot be emitted before
    // anything listens for it.
    auto finished = qCoro(job, &QKeychain::Job::finished);
    job->start();
    co_await std::move(finished);
}

} // namespace

// An empty account file path falls back to the per-project file in the application's data folder.
KeychainRefreshTokenStore::KeychainRefreshTokenStore(const QString &projectId, QString accountFile)
    : m_key(keyForProject(projectId))
    , m_accountFile(accountFile.isEmpty() ? accountFileFor(projectId) : std::move(accountFile))
{
}

QString KeychainRefreshTokenStore::accountFileFor(const QString &projectId)
{
    // The project id is percent-encoded so that a '/' or similar character cannot leave the
    // folder: "my/proj" gives "signed-in-account-my%2Fproj.json".
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/signed-in-account-")
        + QString::fromLatin1(QUrl::toPercentEncoding(projectId)) + QStringLiteral(".json");
}

std::optional<User> KeychainRefreshTokenStore::account() const
{
    return m_accountFile.account();
}

void KeychainRefreshTokenStore::saveAccount(const User &account)
{
    if (!m_accountFile.writeAccount(account))
        qCWarning(lcCloudAuth).noquote() << "[auth] could not save the account's profile in" << m_accountFile.path();
}

QString KeychainRefreshTokenStore::serviceName()
{
    return QStringLiteral("nolv");
}

QString KeychainRefreshTokenStore::keyForProject(const QString &projectId)
{
    return QStringLiteral("firebase-refresh-token/") + projectId;
}

void KeychainRefreshTokenStore::markUnavailable(const QString &reason)
{
    // Only the first failure logs; later ones find the flag already false.
    if (!m_available)
        return;
    m_available = false;
    qCWarning(lcCloudAuth).noquote() << "[auth] no Secret Service reachable (" + reason + "); the sign-in will not be kept across restarts";
}

QCoro::Task<QString> KeychainRefreshTokenStore::load()
{
    // The pending sign-out is handled before the availability check, so the delete is tried again
    // even after an earlier failure. The mark file is removed only once the delete succeeds, and
    // the result is empty either way.
    if (m_accountFile.state() == SavedAccountFile::State::SignedOut) {
        // A sign-out could not remove the token: finish it now; the token is never used.
        if (!co_await removeToken())
            m_accountFile.remove();
        co_return QString();
    }
    if (!m_available)
        co_return QString();
    auto job = makeJob<QKeychain::ReadPasswordJob>(m_key);
    co_await run(job.get());
    switch (job->error()) {
    case QKeychain::NoError:
        co_return job->textData();
    case QKeychain::EntryNotFound:
        co_return QString();
    // Any other error is treated as an unreachable Secret Service: it is logged once and no token
    // is returned.
    default:
        markUnavailable(job->errorString());
        co_return QString();
    }
}

QCoro::Task<> KeychainRefreshTokenStore::save(QString refreshToken)
{
    if (!m_available)
        co_return;
    auto job = makeJob<QKeychain::WritePasswordJob>(m_key);
    job->setTextData(refreshToken);
    co_await run(job.get());
    // A failed write leaves no token kept, and later saves in this run skip the keychain.
    if (job->error() != QKeychain::NoError)
        markUnavailable(job->errorString());
}

QCoro::Task<> KeychainRefreshTokenStore::clear()
{
    // The mark first: if the token stays in the Secret Service, nothing restores it.
    const bool marked = m_accountFile.writeSignedOut();
    const std::optional<QString> failure = co_await removeToken();
    if (!failure) {
        m_accountFile.remove();
        co_return;
    }
    if (!marked)
        m_accountFile.remove(); // at least no profile is left to show
    // The message promises that the token will not be used again only when the signed-out mark was
    // written.
    throw Exception(QStringLiteral("The saved sign-in could not be removed from the Secret Service (%1)%2.")
                        .arg(*failure, marked ? QStringLiteral("; it will not be used again") : QString()));
}

QCoro::Task<std::optional<QString>> KeychainRefreshTokenStore::removeToken()
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(m_key);
    co_await run(job.get());
    // A missing entry counts as removed, so clearing twice does not throw.
    if (job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    const QString reason = job->errorString();
    markUnavailable(reason);
    co_return reason;
}

} // namespace nolv::cloud
