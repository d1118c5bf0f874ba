/*
 * Runs update checks and downloads and drives the update window. A single-shot timer schedules
 * background checks from the last successful check time, kept in preferences, plus an optional
 * retry time. Each check fetches the feed with a size limit, parses it, picks the newest item,
 * loads its notes and offers it in the window. The window's buttons call back into startDownload,
 * cancelDownload and openPackage, and a PackageDownload reports its outcome back to the window.
 * m_checks, m_download and m_offer are shared by the timer, the checks and the buttons, so busy
 * states can be skipped; setFeedUrl must come before any check.
 */
#include "update/updater.h"

#include "core/guarded_task.h"
#include "update/bounded_get.h"
#include "update/package_download.h"
#include "update/update_log.h"
#include "update/update_urls.h"

#include <QDesktopServices>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QTextDocumentFragment>

#include <algorithm>

namespace nolv::update {
namespace {

// Notes fetched from a link are capped at 256 KiB of body; after conversion the text is cut at
// 20000 characters plus an ellipsis.
constexpr qint64 kMaxNotesBytes = 256 * 1024;
constexpr qsizetype kMaxNotesChars = 20000;
constexpr qint64 kMaxTimerMs = 6LL * 3600 * 1000; // long waits are re-measured against the clock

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

// Release notes as plain text: HTML is reduced to its text, never rendered.
QString plainNotes(const QString &notes)
{
    // Qt::mightBeRichText is a heuristic. Text it takes for HTML is parsed only to extract its
    // plain text.
    QString text = Qt::mightBeRichText(notes) ? QTextDocumentFragment::fromHtml(notes).toPlainText() : notes;
    text = text.trimmed();
    if (text.size() > kMaxNotesChars)
        text = text.left(kMaxNotesChars) + QStringLiteral("…");
    return text;
}

QString defaultDownloadDirectory()
{
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return downloads.isEmpty() ? QDir::home().filePath(QStringLiteral("Downloads")) : downloads;
}

} // namespace

Updater::Updater(QNetworkAccessManager *network, QSettings *preferences, Options options, QObject *parent)
    : QObject(parent)
    , m_network(network)
    , m_preferences(preferences)
    , m_options(std::move(options))
    , m_window(new UpdateWindowState(this))
{
    // By default packages and links open through the desktop's handler.
    if (!m_options.openUrl)
        m_options.openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    if (m_options.downloadDirectory.isEmpty())
        m_options.downloadDirectory = defaultDownloadDirectory();
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &Updater::onTimer);
    // The window's buttons call back into this object. m_window is a child of it, so the lambdas
    // never outlive `this`.
    m_window->setActions({
        .download = [this] { startDownload(); },
        .cancelDownload = [this] { cancelDownload(); },
        .open = [this](const QString &path) { openPackage(path); },
        .openReleaseNotes = [this](const QUrl &url) { m_options.openUrl(url); },
    });
}

Updater::~Updater()
{
    // Ends a running download now, while everything it reports to still exists.
    cancelDownload();
}

void Updater::setFeedUrl(const QUrl &url)
{
    if (url.isEmpty())
        throw Exception(QStringLiteral("no update feed is configured (NOLV_UPDATE_FEED_BASE_URL)"));
    if (!isAllowedUpdateUrl(url))
        throw Exception(QStringLiteral("the update feed address is refused: ") + url.toDisplayString());
    m_feedUrl = url;
}

void Updater::setScheduledCheckInterval(qint64 seconds)
{
    if (seconds <= 0)
        throw Exception(QStringLiteral("the update check interval must be positive"));
    m_intervalSeconds = seconds;
    // Arming records "now", so with no recorded check the first one comes one retryDelay after
    // arming.
    m_armedAt = m_options.now();
    rearm();
}

std::optional<QDateTime> Updater::lastCheck() const
{
    bool ok = false;
    // The preference holds milliseconds since the epoch; a missing, unreadable or non-positive
    // value counts as no check.
    const qint64 ms = m_preferences->value(QLatin1String(kLastCheckKey)).toLongLong(&ok);
    if (!ok || ms <= 0)
        return std::nullopt;
    // A last check "in the future" (the clock was set back) counts from now.
    return std::min(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC), m_options.now());
}

std::optional<QDateTime> Updater::nextScheduledCheck() const
{
    if (m_intervalSeconds <= 0 || !m_armedAt)
        return std::nullopt;
    const auto last = lastCheck();
    // With a recorded check, the interval counts from it, e.g. last check plus 1728000 s is 20
    // days later. Without one, the retry delay counts from arming.
    QDateTime due = last ? last->addSecs(m_intervalSeconds) : m_armedAt->addSecs(m_options.retryDelay.count());
    // A pending retry can only push the due time later, never earlier.
    if (m_retryAfter && *m_retryAfter > due)
        due = *m_retryAfter;
    return due;
}

void Updater::rearm()
{
    const auto due = nextScheduledCheck();
    if (!due) {
        m_timer.stop();
        return;
    }
    // A past due time gives 0 and fires at once; a wait over 6 h is cut to 6 h, e.g. a check 20
    // days away wakes after 6 h and re-measures.
    const qint64 wait = std::clamp(m_options.now().msecsTo(*due), qint64(0), kMaxTimerMs);
    m_timer.start(std::chrono::milliseconds(wait));
}

void Updater::onTimer()
{
    const auto due = nextScheduledCheck();
    if (!due)
        return;
    const QDateTime now = m_options.now();
    // Woken early, because of the 6 h cap or a clock change: it only waits again.
    if (now < *due) {
        rearm();
        return;
    }
    // A check already running, no feed or a running download postpones the check by one retry
    // delay instead of overlapping.
    if (m_checks > 0 || m_feedUrl.isEmpty() || m_download) {
        m_retryAfter = now.addSecs(m_options.retryDelay.count());
        rearm();
        return;
    }
    // On success fetchUpdate has already recorded the check and rearmed. A failure sets a retry
    // one delay from now.
    startGuarded(this, checkInBackground(), [] {}, [this](const std::exception_ptr &error) {
        qCWarning(lcUpdate).noquote() << "[update] scheduled check failed:" << errorText(error);
        m_retryAfter = m_options.now().addSecs(m_options.retryDelay.count());
        rearm();
    });
}

QCoro::Task<> Updater::checkForUpdates()
{
    auto checking = check(true);
    co_await std::move(checking);
}

QCoro::Task<> Updater::checkInBackground()
{
    auto checking = check(false);
    co_await std::move(checking);
}

QCoro::Task<> Updater::check(bool interactive)
{
    if (m_feedUrl.isEmpty())
        throw Exception(QStringLiteral("no update feed is configured (NOLV_UPDATE_FEED_BASE_URL)"));
    // While a download runs, a user check only re-shows the window with its progress.
    if (interactive && m_download) {
        m_window->reopen(); // the window shows the download under way
        co_return;
    }

    // This object may be destroyed while a request is out: `self` tells, after each wait.
    QPointer<Updater> self(this);
    // m_checks counts checks in flight; onTimer reads it to avoid starting a second one.
    ++m_checks;
    Q_EMIT checkingChanged();
    std::optional<AppcastItem> item;
    QString notes;
    std::exception_ptr failure;
    try {
        auto fetching = fetchUpdate();
        item = co_await std::move(fetching);
        if (item && self) {
            auto reading = releaseNotesFor(*item);
            notes = co_await std::move(reading);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // If the object was destroyed during a wait, no member may be touched, so the counter is not
    // decremented.
    if (!self)
        co_return;
    --m_checks;
    Q_EMIT checkingChanged();
    if (failure) {
        qCWarning(lcUpdate).noquote() << "[update] check failed:" << errorText(failure);
        // The failure goes back to the caller: a notice for user checks, or onTimer's retry for
        // background ones.
        std::rethrow_exception(failure);
    }

    const QString current = m_options.currentVersion;
    if (!item) {
        qCInfo(lcUpdate).noquote() << "[update] up to date:" << current;
        // A background check that finds nothing shows nothing.
        if (interactive && !m_download)
            m_window->showUpToDate(current);
        co_return;
    }
    qCInfo(lcUpdate).noquote() << "[update] version" << item->version << "is available (this is" << current + u')';
    const bool sameOffer = m_offer && m_offer->version == item->version;
    // Neither a running download nor the same version already downloaded and Ready is replaced by
    // a new offer.
    if (m_download || (sameOffer && m_window->stage() == UpdateWindowState::Stage::Ready)) {
        if (interactive)
            m_window->reopen();
        co_return;
    }
    // A background check does not repeat an offer already on screen; if the user closed it, the
    // offer is shown again.
    if (!interactive && sameOffer && m_window->visible())
        co_return; // already on screen
    m_offer = item;
    m_window->showAvailable(item->displayVersion, current, notes, item->releaseNotesLink);
}

QCoro::Task<std::optional<AppcastItem>> Updater::fetchUpdate()
{
    QPointer<Updater> self(this);
    // Copied before the wait, since this object may be gone afterwards.
    const QUrl url = m_feedUrl;
    const AppcastLimits limits = m_options.limits;
    const QString current = m_options.currentVersion;
    qCInfo(lcUpdate).noquote() << "[update] checking" << url.toDisplayString();

    BoundedGet get(m_network, url, limits.maxFeedBytes);
    co_await get.run();
    const Appcast appcast = parseAppcast(get.body(), limits);
    for (const QString &reason : appcast.skipped)
        qCWarning(lcUpdate).noquote() << "[update] feed item skipped:" << reason;
    // This throws only when every item was skipped; a feed with no items and no skips just means
    // no update.
    if (appcast.items.isEmpty() && !appcast.skipped.isEmpty())
        throw Exception(QStringLiteral("the update feed has no usable release"));

    // The check time is recorded only after a fetch and parse succeed; doing so clears any retry
    // and re-arms from the new time.
    if (self) {
        m_preferences->setValue(QLatin1String(kLastCheckKey), m_options.now().toMSecsSinceEpoch());
        m_retryAfter.reset();
        rearm();
    }
    co_return newestUpdate(appcast.items, current);
}

QCoro::Task<QString> Updater::releaseNotesFor(AppcastItem item)
{
    // A description in the feed is preferred over fetching the link.
    if (!item.description.isEmpty())
        co_return plainNotes(item.description);
    if (item.releaseNotesLink.isEmpty())
        co_return QString();
    BoundedGet get(m_network, item.releaseNotesLink, kMaxNotesBytes);
    // A failure to load notes never fails the check.
    try {
        co_await get.run();
    } catch (const std::exception &) {
        // The link stays on offer; the window shows no notes of its own.
        qCWarning(lcUpdate).noquote() << "[update] release notes not loaded from" << item.releaseNotesLink.toDisplayString();
        co_return QString();
    }
    // The body is decoded as UTF-8.
    co_return plainNotes(QString::fromUtf8(get.body()));
}

void Updater::startDownload()
{
    // Only one download at a time, and only of a version on offer.
    if (!m_offer || m_download)
        return;
    const AppcastItem item = *m_offer;
    // The download is a child of this object and is deleteLater'd in both outcome handlers.
    auto *download = new PackageDownload(m_network, item, m_options.downloadDirectory, m_options.publicKey, this);
    m_download = download;
    m_window->showDownloading(0, item.length);
    connect(download, &PackageDownload::progress, m_window, &UpdateWindowState::showDownloading);
    qCInfo(lcUpdate).noquote() << "[update] downloading" << item.url.toDisplayString();
    startGuarded(
        this, download->run(),
        [this, download](QString path) {
            m_download = nullptr;
            download->deleteLater();
            qCInfo(lcUpdate).noquote() << "[update] downloaded" << path << "(signature verified)";
            m_window->showReady(path);
        },
        [this, download](const std::exception_ptr &error) {
            // The canceled flag is read before the object is scheduled for deletion.
            const bool canceled = download->canceled();
            m_download = nullptr;
            download->deleteLater();
            try {
                std::rethrow_exception(error);
            } catch (const SignatureRefused &refused) {
                qCWarning(lcUpdate).noquote() << "[update] download refused:" << refused.message();
                m_window->showRefused(refused.message());
                return;
            } catch (...) {
            }
            // A canceled download returns to the offer instead of showing a failure.
            if (canceled) {
                qCInfo(lcUpdate).noquote() << "[update] download canceled";
                m_window->returnToOffer();
                return;
            }
            qCWarning(lcUpdate).noquote() << "[update] download failed:" << errorText(error);
            m_window->showFailed(errorText(error));
        });
}

void Updater::cancelDownload()
{
    // Without a running download this does nothing; with one, the download's run() then throws and
    // its failure handler reports the cancellation.
    if (m_download)
        m_download->cancel();
}

void Updater::openPackage(const QString &path)
{
    // On failure the window stays at Ready with an open-failed note and the saved path; on success
    // it closes.
    if (!m_options.openUrl(QUrl::fromLocalFile(path))) {
        qCWarning(lcUpdate).noquote() << "[update] cannot open" << path;
        m_window->showOpenFailed();
        return;
    }
    m_window->close();
}

} // namespace nolv::update
