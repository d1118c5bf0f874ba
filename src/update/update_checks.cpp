/*
 * Connects the home screen to the Updater. initAutoUpdater() sets the feed address and the 20-day
 * schedule, then runs the first-launch check once, gated by a preference flag. checkForUpdates()
 * runs a user-requested check and turns any failure into a notice. The updater is held through
 * QPointer and tested after each wait.
 */
#include "update/update_checks.h"

#include "core/exception.h"
#include "core/guarded_task.h"
#include "update/update_log.h"
#include "update/updater.h"

#include <QSettings>

namespace nolv::update {
namespace {

// Returns an Exception's own message unchanged; any other exception is described through
// describeException.
QString errorText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Exception &e) {
        return e.message();
    } catch (...) {
        return describeException(error);
    }
}

} // namespace

UpdateChecks::UpdateChecks(Updater *updater, QSettings *preferences, QUrl feedUrl, QObject *parent)
    : QObject(parent)
    , m_updater(updater)
    , m_preferences(preferences)
    , m_feedUrl(std::move(feedUrl))
{
}

QCoro::Task<> UpdateChecks::initAutoUpdater()
{
    try {
        if (!m_updater)
            throw Exception(QStringLiteral("no updater"));
        m_updater->setFeedUrl(m_feedUrl);
        m_updater->setScheduledCheckInterval(kScheduledCheckIntervalSeconds);
    } catch (const std::exception &) {
        // setFeedUrl throws for an empty or refused address. That is only logged: no notice is
        // sent and the first-launch check is skipped.
        qCInfo(lcUpdate).noquote() << "[update] updater not configured:" << errorText(std::current_exception());
        co_return;
    }
    auto firstLaunch = maybeRunFirstLaunchUpdateCheck();
    co_await std::move(firstLaunch);
}

QCoro::Task<> UpdateChecks::maybeRunFirstLaunchUpdateCheck()
{
    // A missing preference reads as false, so a new machine runs the check.
    if (m_preferences->value(QLatin1String(kFirstCheckDoneKey)).toBool())
        co_return;
    // The preferences store and the updater outlive the home screen; hold them directly.
    QSettings *preferences = m_preferences;
    QPointer<Updater> updater = m_updater;
    try {
        if (updater) {
            auto checking = updater->checkForUpdates();
            co_await std::move(checking);
        }
    } catch (...) {
        // A failed first check is neither reported nor retried.
    }
    // The flag is written whether the check succeeded, failed or had no updater, so a failing
    // first check is not repeated on later launches.
    preferences->setValue(QLatin1String(kFirstCheckDoneKey), true);
    preferences->sync();
}

QCoro::Task<> UpdateChecks::checkForUpdates()
{
    // The check can outlive this object; `self` keeps the failure notice from being sent through a
    // destroyed object.
    QPointer<UpdateChecks> self(this);
    QPointer<Updater> updater = m_updater;
    std::exception_ptr failure;
    try {
        if (!updater)
            throw Exception(QStringLiteral("no updater"));
        updater->setFeedUrl(m_feedUrl);
        Q_EMIT notice(QStringLiteral("Checking for updates…"));
        auto checking = updater->checkForUpdates();
        co_await std::move(checking);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self)
        Q_EMIT self->notice(QStringLiteral("Update check failed: ") + errorText(failure));
}

void UpdateChecks::requestCheck()
{
    // checkForUpdates() catches its own failures and reports them as a notice, so there is nothing
    // left to handle here.
    startGuarded(this, checkForUpdates(), [] {});
}

} // namespace nolv::update
