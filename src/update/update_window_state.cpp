/*
 * Holds the update window's state machine for QML. Each show* call stores its data and then moves
 * to a stage through moveTo(), which makes the window visible, clears the open-failed note and
 * emits changed. Every text and button visibility is computed from the current stage on each read,
 * so changed is the one signal QML needs. The buttons dispatch to the Actions the updater
 * installs. close() also stops a running download, and returnToOffer() and reopen() change state
 * without forcing the window back on screen.
 */
#include "update/update_window_state.h"

#include <QDir>
#include <QLocale>

namespace nolv::update {
namespace {

// Upper-cases only the first character: "connection refused" gives "Connection refused".
QString sentence(QString text)
{
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

} // namespace

UpdateWindowState::UpdateWindowState(QObject *parent)
    : QObject(parent)
{
}

void UpdateWindowState::moveTo(Stage stage)
{
    // Any stage change shows the window again, even after the user closed it. It also drops the
    // open-failed note, which only applies to a Ready package.
    m_stage = stage;
    m_visible = true;
    m_openFailed = false;
    Q_EMIT changed();
}

void UpdateWindowState::showUpToDate(const QString &currentVersion)
{
    m_currentVersion = currentVersion;
    moveTo(Stage::UpToDate);
}

void UpdateWindowState::showAvailable(const QString &newVersion, const QString &currentVersion, const QString &notes, const QUrl &notesLink)
{
    m_newVersion = newVersion;
    m_currentVersion = currentVersion;
    m_notes = notes;
    m_notesLink = notesLink;
    moveTo(Stage::Available);
}

void UpdateWindowState::showDownloading(qint64 received, qint64 total)
{
    m_received = received;
    m_total = total;
    // Progress during a download only emits changed, so it neither re-shows a window closed
    // mid-download nor resets anything else.
    if (m_stage != Stage::Downloading)
        moveTo(Stage::Downloading);
    else
        Q_EMIT changed();
}

void UpdateWindowState::showReady(const QString &path)
{
    m_path = path;
    moveTo(Stage::Ready);
}

void UpdateWindowState::showRefused(const QString &reason)
{
    m_detail = reason;
    moveTo(Stage::Refused);
}

void UpdateWindowState::showFailed(const QString &error)
{
    m_detail = error;
    moveTo(Stage::Failed);
}

void UpdateWindowState::showOpenFailed()
{
    // The stage stays Ready; message() switches to the failure text and still gives the saved
    // path.
    m_openFailed = true;
    Q_EMIT changed();
}

void UpdateWindowState::returnToOffer()
{
    // This sets the stage directly instead of through moveTo(), so visibility is left as it was
    // and a window closed during the download stays closed.
    m_stage = Stage::Available;
    Q_EMIT changed();
}

void UpdateWindowState::reopen()
{
    // Hidden means the window has never shown anything, so there is nothing to bring back; an
    // already visible window needs no signal.
    if (m_stage == Stage::Hidden || m_visible)
        return;
    m_visible = true;
    Q_EMIT changed();
}

QString UpdateWindowState::heading() const
{
    switch (m_stage) {
    case Stage::Hidden:
        return {};
    case Stage::UpToDate:
        return QStringLiteral("You're up to date");
    case Stage::Available:
        return QStringLiteral("A new version of nolv is available");
    case Stage::Downloading:
        return QStringLiteral("Downloading nolv %1…").arg(m_newVersion);
    case Stage::Ready:
        return QStringLiteral("nolv %1 is ready to install").arg(m_newVersion);
    case Stage::Refused:
        return QStringLiteral("The update could not be verified");
    case Stage::Failed:
        return QStringLiteral("The download failed");
    }
    return {};
}

QString UpdateWindowState::message() const
{
    // Sizes are formatted for the user's default locale.
    const QLocale locale;
    switch (m_stage) {
    case Stage::Hidden:
        return {};
    case Stage::UpToDate:
        return QStringLiteral("nolv %1 is the newest version available.").arg(m_currentVersion);
    case Stage::Available:
        return QStringLiteral("nolv %1 is available; you have %2.").arg(m_newVersion, m_currentVersion);
    case Stage::Downloading:
        return QStringLiteral("%1 of %2").arg(locale.formattedDataSize(m_received), locale.formattedDataSize(m_total));
    case Stage::Ready:
        if (m_openFailed)
            return QStringLiteral("The package could not be opened. It is saved at %1.").arg(QDir::toNativeSeparators(m_path));
        return QStringLiteral("Saved to %1 and its signature verified. Open it to install the update.").arg(QDir::toNativeSeparators(m_path));
    case Stage::Refused:
        // Turns the reason into a sentence, e.g. "the downloaded file does not match its
        // signature; it was deleted" becomes "The downloaded file does not match its signature; it
        // was deleted. Nothing was installed."
        return QStringLiteral("%1. Nothing was installed.").arg(sentence(m_detail));
    case Stage::Failed:
        return sentence(m_detail);
    }
    return {};
}

QString UpdateWindowState::primaryText() const
{
    // An empty text hides the button through primaryVisible().
    switch (m_stage) {
    case Stage::UpToDate:
    case Stage::Refused:
        return QStringLiteral("OK");
    case Stage::Available:
        return QStringLiteral("Download");
    case Stage::Ready:
        return QStringLiteral("Open");
    case Stage::Failed:
        return QStringLiteral("Try again");
    case Stage::Hidden:
    case Stage::Downloading:
        return {};
    }
    return {};
}

QString UpdateWindowState::secondaryText() const
{
    switch (m_stage) {
    case Stage::Available:
        return QStringLiteral("Later");
    case Stage::Downloading:
        return QStringLiteral("Cancel");
    case Stage::Ready:
    case Stage::Failed:
        return QStringLiteral("Close");
    case Stage::Hidden:
    case Stage::UpToDate:
    case Stage::Refused:
        return {};
    }
    return {};
}

void UpdateWindowState::primary()
{
    switch (m_stage) {
    // "Try again" after a failure uses the same download action as the first "Download".
    case Stage::Available:
    case Stage::Failed:
        if (m_actions.download)
            m_actions.download();
        break;
    case Stage::Ready:
        if (m_actions.open)
            m_actions.open(m_path);
        break;
    case Stage::UpToDate:
    case Stage::Refused:
        close();
        break;
    case Stage::Hidden:
    case Stage::Downloading:
        break;
    }
}

void UpdateWindowState::secondary()
{
    // During a download the secondary button only cancels and the window stays open; in every
    // other stage it closes the window.
    if (m_stage == Stage::Downloading) {
        if (m_actions.cancelDownload)
            m_actions.cancelDownload();
        return;
    }
    close();
}

void UpdateWindowState::close()
{
    // The download is canceled even if the window is already hidden, so closing always stops it.
    if (m_stage == Stage::Downloading && m_actions.cancelDownload)
        m_actions.cancelDownload();
    if (!m_visible)
        return;
    m_visible = false;
    Q_EMIT changed();
}

void UpdateWindowState::openReleaseNotes()
{
    // This uses the same rule as the link's visibility: only in Available, with a valid, non-empty
    // address.
    if (releaseNotesLinkVisible() && m_actions.openReleaseNotes)
        m_actions.openReleaseNotes(m_notesLink);
}

} // namespace nolv::update
