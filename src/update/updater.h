#pragma once

#include "update/app_version.h"
#include "update/appcast.h"
#include "update/ed25519.h"
#include "update/update_window_state.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QtQmlIntegration>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QSettings;

namespace nolv::update {

class PackageDownload;

// The application's updater: reads the update feed, tells the user through its own window
// whether a newer version exists, downloads it into the Downloads folder and offers to open
// it only once its Ed25519 signature verifies. Besides checks on request it checks by itself
// on a schedule, remembering the last successful check in the preferences store.
//
// One updater lives for the whole process (the composition root owns it); screens call it.
class Updater : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the application")
    Q_PROPERTY(nolv::update::UpdateWindowState *window READ window CONSTANT)
    Q_PROPERTY(bool checking READ checking NOTIFY checkingChanged)

public:
    struct Options
    {
        QString currentVersion = appVersion();
        // Packages are offered only when they verify under this key; without one none are.
        std::optional<Ed25519PublicKey> publicKey;
        // Where downloads land; the user's Downloads folder when empty.
        QString downloadDirectory;
        AppcastLimits limits;
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
        // Opens a file or web page with the desktop's handler (QDesktopServices by default).
        std::function<bool(const QUrl &)> openUrl;
        // A scheduled check that failed, or that has no last check to count from, is retried
        // after this long.
        std::chrono::seconds retryDelay = std::chrono::hours(1);
    };

    // The preference that holds the time of the last successful check (ms since the epoch).
    static constexpr auto kLastCheckKey = "nolv.lastUpdateCheckMs.v1";

    Updater(QNetworkAccessManager *network, QSettings *preferences, Options options, QObject *parent = nullptr);
    ~Updater() override;

    // Throws nolv::Exception when the address is empty or not allowed (isAllowedUpdateUrl).
    void setFeedUrl(const QUrl &url);
    const QUrl &feedUrl() const { return m_feedUrl; }

    // Checks by itself every `seconds` after the last successful check. Throws for a
    // non-positive interval.
    void setScheduledCheckInterval(qint64 seconds);
    // When the next scheduled check is due; nothing before an interval is set.
    std::optional<QDateTime> nextScheduledCheck() const;

    // A check in the foreground: the window shows "You're up to date" or the new version.
    // Ends once the window shows the outcome; throws (showing nothing) when the check fails.
    QCoro::Task<> checkForUpdates();
    // A check in the background: the window opens only for a newer version. Throws on failure.
    QCoro::Task<> checkInBackground();

    UpdateWindowState *window() const { return m_window; }
    bool checking() const { return m_checks > 0; }

Q_SIGNALS:
    void checkingChanged();

private:
    QCoro::Task<> check(bool interactive);
    QCoro::Task<std::optional<AppcastItem>> fetchUpdate();
    QCoro::Task<QString> releaseNotesFor(AppcastItem item);
    void startDownload();
    void cancelDownload();
    void openPackage(const QString &path);
    void rearm();
    void onTimer();
    std::optional<QDateTime> lastCheck() const;
    bool downloadBusy() const;

    QNetworkAccessManager *m_network;
    QSettings *m_preferences;
    Options m_options;
    UpdateWindowState *m_window;
    QUrl m_feedUrl;
    qint64 m_intervalSeconds = 0;
    QTimer m_timer;
    std::optional<QDateTime> m_retryAfter;
    std::optional<QDateTime> m_armedAt;
    int m_checks = 0;
    std::optional<AppcastItem> m_offer;
    QPointer<PackageDownload> m_download;
};

} // namespace nolv::update
