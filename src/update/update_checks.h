#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQmlIntegration>

class QSettings;

namespace nolv::update {

class Updater;

// The home screen's part in updates: configures the updater at every set-up, runs the one
// check of the first launch on this machine, and runs a check when the user asks for one.
// Outcomes for the user go out through `notice`.
class UpdateChecks : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the home screen")

public:
    // The preference that records that the first-launch check has been attempted.
    static constexpr auto kFirstCheckDoneKey = "nolv.firstUpdateCheckDone.v1";
    // The updater's own schedule: 20 days.
    static constexpr qint64 kScheduledCheckIntervalSeconds = 1728000;

    // `feedUrl` is the full address of the feed (feedUrlFor(the deployment's base URL)).
    UpdateChecks(Updater *updater, QSettings *preferences, QUrl feedUrl, QObject *parent = nullptr);

    // Sets the feed and the schedule, then runs the first-launch check. A failure to set
    // either ends it silently (and the first-launch check is not run this time).
    QCoro::Task<> initAutoUpdater();
    // One foreground check, only while the flag is not set; the flag is set afterwards
    // whatever the check's outcome. A failed check is not reported.
    QCoro::Task<> maybeRunFirstLaunchUpdateCheck();
    // The "Check for updates" entry: "Checking for updates…", then the updater's window, or
    // "Update check failed: " + the reason.
    QCoro::Task<> checkForUpdates();

public Q_SLOTS:
    // Starts checkForUpdates() for a menu entry.
    void requestCheck();

Q_SIGNALS:
    void notice(const QString &text);

private:
    QPointer<Updater> m_updater;
    QSettings *m_preferences;
    QUrl m_feedUrl;
};

} // namespace nolv::update
