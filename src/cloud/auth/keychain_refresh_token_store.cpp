#include "cloud/auth/keychain_refresh_token_store.h"

#include "cloud/auth/cloud_auth_log.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

#include <memory>

namespace nolv::cloud {
namespace {

struct DeleteLater
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

template<typename Job>
std::unique_ptr<Job, DeleteLater> makeJob(const QString &key)
{
    std::unique_ptr<Job, DeleteLater> job(new Job(KeychainRefreshTokenStore::serviceName()));
    job->setAutoDelete(false);
    job->setInsecureFallback(false); // never a plain file
    job->setKey(key);
    return job;
}

QCoro::Task<> run(QKeychain::Job *job)
{
    auto finished = qCoro(job, &QKeychain::Job::finished);
    job->start();
    co_await std::move(finished);
}

} // namespace

KeychainRefreshTokenStore::KeychainRefreshTokenStore(const QString &projectId)
    : m_key(keyForProject(projectId))
{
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
    if (!m_available)
        return;
    m_available = false;
    qCWarning(lcCloudAuth).noquote() << "[auth] no Secret Service reachable (" + reason + "); the sign-in will not be kept across restarts";
}

QCoro::Task<QString> KeychainRefreshTokenStore::load()
{
    if (!m_available)
        co_return QString();
    auto job = makeJob<QKeychain::ReadPasswordJob>(m_key);
    co_await run(job.get());
    switch (job->error()) {
    case QKeychain::NoError:
        co_return job->textData();
    case QKeychain::EntryNotFound:
        co_return QString();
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
    if (job->error() != QKeychain::NoError)
        markUnavailable(job->errorString());
}

QCoro::Task<> KeychainRefreshTokenStore::clear()
{
    if (!m_available)
        co_return;
    auto job = makeJob<QKeychain::DeletePasswordJob>(m_key);
    co_await run(job.get());
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        markUnavailable(job->errorString());
}

} // namespace nolv::cloud
