/*
 * Drives the home screen. It owns the transcript view, notices, export and captions from the
 * start, and once services are handed over it also owns the source list, the live session, the
 * player, the sidebar and the update checks. setServices builds these parts once and connects
 * their change signals to updateRules, which gathers a HomeSnapshot, asks rulesFor for every label
 * and state, and emits rulesChanged only when the result differs. The press and choose actions
 * check these cached rules before they touch the session. Awaiting steps run through startGuarded
 * and check a QPointer after each await, since the screen may be gone by then.
 */
#include "home/home_state.h"

#include "captions/caption_overlay.h"
#include "core/guarded_task.h"
#include "export/quick_save_dialog.h"
#include "export/transcript_export.h"
#include "home/home_log.h"
#include "home/home_services.h"
#include "home/languages.h"
#include "home/notice_queue.h"
#include "session/live_session.h"
#include "session/session_log.h"
#include "player/inline_player.h"
#include "player/qt_media_backend.h"
#include "retranscribe/background_retranscriber.h"
#include "retranscribe/retranscribe_command.h"
#include "sidebar/open_transcript_action.h"
#include "sidebar/sidebar.h"
#include "signin/auth_service.h"
#include "cloud/storage/storage.h"
#include "sources/source_list.h"
#include "sources/source_rules.h"
#include "store/library.h"
#include "sync/cloud_sync.h"
#include "transcript/time_format.h"
#include "transcript/transcript_view.h"
#include "update/update_checks.h"

namespace nolv::home {

namespace {

// Source tag for session log lines written on button presses.
const QString kUi = QStringLiteral("UI");

QString yesNo(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

// The export reads the rows through a lambda when it runs, so it gets the view's rows as they are
// at that moment rather than a copy taken here.
HomeState::HomeState(QObject *parent)
    : QObject(parent)
    , m_view(std::make_unique<transcript::TranscriptView>())
    , m_notices(std::make_unique<NoticeQueue>())
    , m_saveDialog(std::make_unique<exporting::QuickSaveDialog>())
    , m_export(std::make_unique<exporting::TranscriptExport>(m_saveDialog.get(), [this] { return m_view->rows()->rows(); }))
{
    // The row count decides hasRows and so the export menu, so both the export and the rules
    // follow each change of the count.
    connect(m_view->rows(), &transcript::TranscriptRowsModel::countChanged, this, [this] {
        m_export->setRowCount(m_view->rows()->count());
        updateRules();
    });
    connect(m_view.get(), &transcript::TranscriptView::openedDocumentDeleted, this, &HomeState::onOpenedDocumentDeleted);
    connect(m_view.get(), &transcript::TranscriptView::notice, m_notices.get(), &NoticeQueue::show);
    connect(m_export.get(), &exporting::TranscriptExport::notice, m_notices.get(), &NoticeQueue::show);
    m_captions = std::make_unique<captions::CaptionOverlay>(captions::CaptionOverlay::Options{});
    m_captions->followTranscript(m_view.get());
    // Runs before services exist: with no session or sources, the snapshot's defaults apply, so
    // sourcesEmpty is true, the hint reads "No audio devices found" and Start stays disabled.
    updateRules();
}

HomeState::~HomeState()
{
    // The destructor also disposes, so dispose must cope with parts that were never made because
    // services were never set.
    dispose();
}

void HomeState::setServices(HomeServices *services)
{
    // Services are taken only once; a second call or a null pointer is ignored, so each part below
    // is built at most once.
    if (m_services || !services)
        return;
    m_services = services;

    // Set-up, in order: the key; the source list, loaded once and then kept current; the
    // session with what it needs; the services' own notices.
    const QString apiKey = services->apiKey ? services->apiKey() : QString();
    // The library of the user this screen is made for: opened before any screen hears of the
    // sign-in (the composition root follows the auth state first).
    store::Library *library = services->library();
    m_view->setLibrary(library);
    m_cloudSync = services->cloudSync();
    if (m_cloudSync) {
        // The sync state and its pending count decide cloudBehind, so a change to either
        // recomputes the status line.
        connect(m_cloudSync, &sync::CloudSync::stateChanged, this, &HomeState::updateRules);
        connect(m_cloudSync, &sync::CloudSync::pendingCountChanged, this, &HomeState::updateRules);
    }

    // Without a lister, the source list gets one that yields an empty list, so it always has a
    // lister to call.
    m_sources = std::make_unique<sources::SourceList>(services->listSources ? services->listSources : sources::SourceList::Lister(
                                                          [] () -> QCoro::Task<capture::AudioSourceList> { co_return capture::AudioSourceList(); }));
    connect(m_sources.get(), &sources::SourceList::changed, this, [this] {
        Q_EMIT sourcesChanged();
        updateRules();
    });

    session::LiveSession::Services parts;
    parts.apiKey = apiKey;
    parts.worker = services->worker;
    parts.sources = m_sources.get();
    parts.view = m_view.get();
    parts.library = library;
    QPointer<HomeServices> guard(services);
    // The session reaches the uid through a QPointer, so once HomeServices is destroyed it gets no
    // uid instead of calling a dead object.
    parts.currentUid = [guard]() -> std::optional<QString> { return guard ? guard->currentUid() : std::nullopt; };
    parts.handOff = services->handOff;
    // A capture starts with the inline player stopped.
    parts.stopPlayer = [guard = QPointer<HomeState>(this)]() -> QCoro::Task<> {
        if (guard)
            guard->closeInlinePlayer();
        co_return;
    };
    m_session = std::make_unique<session::LiveSession>(std::move(parts));
    // Notes that the source list adds are appended to the session's text.
    connect(m_sources.get(), &sources::SourceList::noteAppended, m_session.get(), &session::LiveSession::appendText);

    session::LiveSession *live = m_session.get();
    connect(live, &session::LiveSession::stateChanged, this, &HomeState::updateRules);
    connect(live, &session::LiveSession::sessionNotesChanged, this, [this] {
        Q_EMIT notesChanged();
        updateRules();
    });
    connect(live, &session::LiveSession::recordEnabledChanged, this, &HomeState::recordChanged);
    connect(live, &session::LiveSession::languageCodeChanged, this, &HomeState::languageChanged);
    connect(live, &session::LiveSession::inputLevelChanged, this, &HomeState::inputLevelChanged);
    connect(live, &session::LiveSession::elapsedChanged, this, &HomeState::elapsedChanged);
    connect(live, &session::LiveSession::reconnectingChanged, this, &HomeState::reconnectingChanged);
    connect(live, &session::LiveSession::notice, m_notices.get(), &NoticeQueue::show);
    connect(services, &HomeServices::notice, m_notices.get(), &NoticeQueue::show);
    m_captions->useSettings(services->preferences);
    m_captions->followSession(live);
    // Runs after m_session is made, because the open action's enterReview hook calls into it.
    makeLibrary(services, library);

    // The callback starts the automatic refresh after the first load, matching the set-up order
    // above.
    startGuarded(this, m_sources->loadSources(), [this] { m_sources->startSourceAutoRefresh(); });

    if (services->authService) {
        services->authService->authStateChanges(this, [this](const std::optional<cloud::User> &user) {
            // Only a real change of signed-in state emits, so repeated auth events for the same
            // state stay quiet.
            if (m_signedIn == user.has_value())
                return;
            m_signedIn = user.has_value();
            Q_EMIT signedInChanged();
        });
    }

    // Last: the updater is configured anew for this screen; set-up does not wait for it.
    if (services->updater && services->preferences) {
        // Both an updater and preferences are needed; without either, m_updates stays null and
        // checkForUpdates does nothing.
        m_updates = std::make_unique<update::UpdateChecks>(services->updater, services->preferences, services->updateFeedUrl);
        connect(m_updates.get(), &update::UpdateChecks::notice, m_notices.get(), &NoticeQueue::show);
        startGuarded(this, m_updates->initAutoUpdater(), [] {});
    }

    // The getters read from parts that exist only now, so every dependent property is announced at
    // the end, followed by a fresh rules pass.
    Q_EMIT servicesChanged();
    Q_EMIT sourcesChanged();
    Q_EMIT languageChanged();
    Q_EMIT recordChanged();
    updateRules();
}

// Builds the player, the open action, the re-transcribe command and the sidebar only when there is
// a user source and a way to get recording addresses; otherwise all four stay null, and
// updateRules, dispose and closeInlinePlayer check for that.
void HomeState::makeLibrary(HomeServices *services, store::Library *library)
{
    // The player needs the signed-in user's recordings.
    if (!services->auth || (!services->recordingUrl && !services->storage))
        return;
    QPointer<HomeServices> guard(services);
    const auto currentUid = [guard]() -> std::optional<QString> { return guard ? guard->currentUid() : std::nullopt; };

    player::InlinePlayer::Services playerParts;
    playerParts.currentUid = currentUid;
    if (services->recordingUrl) {
        playerParts.downloadUrl = services->recordingUrl;
    } else {
        cloud::Storage *storage = services->storage;
        // Without recordingUrl, the player asks Storage for the download address of the path.
        playerParts.downloadUrl = [storage](QString path) { return storage->downloadUrl(std::move(path)); };
    }
    std::unique_ptr<player::MediaBackend> backend = services->makeMediaBackend ? services->makeMediaBackend() : nullptr;
    // A factory that is unset or that returns null leads to the Qt Multimedia backend.
    if (!backend)
        backend = std::make_unique<player::QtMediaBackend>();
    m_player = std::make_unique<player::InlinePlayer>(std::move(backend), std::move(playerParts));

    sidebar::OpenTranscriptAction::Hooks hooks;
    // Opening a transcript awaits this hook, and the screen may be destroyed by then, so the hook
    // holds a guard instead of `this`.
    hooks.forceStopIfRunning = [guard = QPointer<HomeState>(this)]() -> QCoro::Task<> {
        if (guard && guard->m_session)
            co_await guard->m_session->forceStopIfRunning();
    };
    hooks.enterReview = [this] { m_session->enterReview(); };
    m_open = std::make_unique<sidebar::OpenTranscriptAction>(*m_view, *m_player, std::move(hooks));
    connect(m_open.get(), &sidebar::OpenTranscriptAction::notice, m_notices.get(), &NoticeQueue::show);

    // "Re-transcribe", beside the player bar.
    m_retranscribe = std::make_unique<retranscribe::RetranscribeCommand>();
    m_retranscribe->setRetranscriber(services->retranscriber);
    m_retranscribe->setView(m_view.get());
    m_retranscribe->setPlayer(m_player.get());
    m_retranscribe->setApiKey(services->apiKey ? services->apiKey() : QString());
    // The command's notice carries an extra int, which is dropped; only the text reaches the
    // notice queue.
    connect(m_retranscribe.get(), &retranscribe::RetranscribeCommand::notice, m_notices.get(),
            [notices = m_notices.get()](const QString &text, int) { notices->show(text); });

    m_sidebar = std::make_unique<sidebar::Sidebar>();
    // A document opened from the sidebar goes through the open action, which can force-stop a
    // running session and switch to review.
    m_sidebar->setOpenHandler([this](const QString &docId) { m_open->start(docId); });
    connect(m_sidebar.get(), &sidebar::Sidebar::newTranscriptionRequested, this, &HomeState::newTranscription);
    m_sidebar->setLibrary(library);
    m_sidebar->setRecordingRemover(services->removeRecordings);
}

void HomeState::closeInlinePlayer()
{
    if (m_player)
        m_player->closeInlinePlayer();
}

void HomeState::dispose()
{
    // Tear-down: the session (worker, capture, recorder, PCM), the source refresh, the
    // opened document's listener. Nothing is saved here: a closing window runs
    // requestClose() first.
    if (m_session)
        m_session->dispose();
    if (m_sources) {
        m_sources->stopSourceAutoRefresh();
        m_sources->dispose();
    }
    // m_view is made in the constructor, so it is the only part used here without a null check.
    m_view->cancelWatch();
    if (m_sidebar)
        m_sidebar->controller()->dispose();
    closeInlinePlayer();
}

// ---- State --------------------------------------------------------------------------------

QVariantList HomeState::profileEntries() const
{
    // "Check for updates" is always listed; "Sign out" is listed only when signOutOffered. The
    // values are the ones selectProfileEntry compares against.
    QVariantList entries{
        QVariantMap{{QStringLiteral("text"), QStringLiteral("Check for updates")}, {QStringLiteral("value"), QStringLiteral("checkUpdate")}},
    };
    if (signOutOffered())
        entries << QVariantMap{{QStringLiteral("text"), QStringLiteral("Sign out")}, {QStringLiteral("value"), QStringLiteral("signout")}};
    return entries;
}

bool HomeState::signOutOffered() const
{
    // With no services or no auth service, sign-out is offered; otherwise the auth service
    // decides.
    return !m_services || !m_services->authService || m_services->authService->canSignOut();
}

QStringList HomeState::sourceLabels() const
{
    return m_sources ? m_sources->displayLabels() : QStringList();
}

int HomeState::sourceIndex() const
{
    // Before the source list exists, -1 stands for no selection.
    return m_sources ? m_sources->selectedIndex() : -1;
}

QStringList HomeState::languageLabels() const
{
    QStringList labels;
    for (const Language &language : languageTable())
        labels << language.label;
    return labels;
}

int HomeState::languageIndex() const
{
    // Before a session exists, the language reads as "auto".
    return home::languageIndex(m_session ? m_session->languageCode() : QStringLiteral("auto"));
}

bool HomeState::recordChecked() const
{
    return m_session && m_session->recordEnabled();
}

QString HomeState::notesText() const
{
    return m_session ? m_session->sessionNotes().trimmed() : QString();
}

double HomeState::inputLevel() const
{
    return m_session ? m_session->inputLevel() : 0.0;
}

QString HomeState::elapsedText() const
{
    return transcript::fmtClock(m_session ? m_session->elapsedMs() : 0);
}

bool HomeState::reconnecting() const
{
    return m_session && m_session->reconnecting();
}

void HomeState::updateRules()
{
    HomeSnapshot snapshot;
    if (m_session) {
        snapshot.running = m_session->running();
        snapshot.paused = m_session->paused();
        snapshot.reviewMode = m_session->reviewMode();
        snapshot.starting = m_session->starting();
        snapshot.stopping = m_session->stopping();
        snapshot.awaitingSave = m_session->awaitingSave();
        // Notes of only white space count as none, matching notesText.
        snapshot.hasNotes = !m_session->sessionNotes().trimmed().isEmpty();
    }
    if (m_sources) {
        snapshot.sourceSelected = m_sources->selectedSource().has_value();
        snapshot.sourcesEmpty = m_sources->sources().isEmpty();
    }
    snapshot.hasRows = m_view->rows()->count() > 0;
    if (m_cloudSync) {
        const sync::CloudSync::State state = m_cloudSync->state();
        // Pending writes warn only while sync is Offline or Retrying; writes pending during normal
        // syncing leave the status unchanged.
        snapshot.cloudBehind = m_cloudSync->pendingCount() > 0
                               && (state == sync::CloudSync::State::Offline || state == sync::CloudSync::State::Retrying);
    }
    const HomeRules rules = rulesFor(snapshot);
    // A session that waits for its save is over: its rows can be exported meanwhile.
    m_export->setRunning(snapshot.running && !snapshot.awaitingSave);
    // The sidebar status and the player's review mode are pushed on every call, before the
    // equality check, so they follow the state even when the rules stay the same.
    if (m_sidebar)
        m_sidebar->setStatus(rules.statusText, rules.statusTone);
    if (m_player)
        m_player->setReviewMode(snapshot.reviewMode);
    if (rules == m_rules)
        return;
    m_rules = rules;
    Q_EMIT rulesChanged();
}

// ---- Actions ------------------------------------------------------------------------------

void HomeState::pressStart()
{
    // Checks the cached rules, so a press on a control that should be disabled is ignored; the
    // label then chooses between pause, resume and start.
    if (!m_session || !m_rules.startEnabled)
        return;
    if (m_rules.startLabel == QLatin1String("Pause")) {
        session::sessionLog(kUi, QStringLiteral("Pause clicked"));
        m_session->pause();
    } else if (m_rules.startLabel == QLatin1String("Resume")) {
        session::sessionLog(kUi, QStringLiteral("Resume clicked"));
        m_session->resume();
    } else {
        const std::optional<capture::AudioSourceInfo> source = m_sources->selectedSource();
        session::sessionLog(kUi, QStringLiteral("Start clicked: source=")
                                     + (source ? source->id + u'/' + source->label : QStringLiteral("none"))
                                     + QStringLiteral(", lang=") + m_session->languageCode() + QStringLiteral(", record=")
                                     + yesNo(m_session->recordEnabled()));
        startGuarded(this, m_session->start(), [] {});
    }
}

void HomeState::pressStop()
{
    if (!m_session || !m_rules.stopEnabled)
        return;
    session::sessionLog(kUi, QStringLiteral("Stop clicked"));
    startGuarded(this, m_session->stop(), [] {});
}

void HomeState::chooseSource(int index)
{
    if (m_sources && m_rules.choicesEnabled)
        m_sources->select(index);
}

void HomeState::chooseLanguage(int index)
{
    const QList<Language> &table = languageTable();
    // An index outside the language table is ignored.
    if (m_session && m_rules.choicesEnabled && index >= 0 && index < table.size())
        m_session->setLanguageCode(table[index].code);
}

void HomeState::setRecord(bool checked)
{
    if (m_session && m_rules.choicesEnabled)
        m_session->setRecordEnabled(checked);
    else
        Q_EMIT recordChanged(); // the box shows the value it keeps
}

void HomeState::newTranscription()
{
    startGuarded(this, openNewTranscription(), [] {});
}

// Closes the player and stops and saves any running session before the view is cleared; after the
// await, the screen is checked again because it may have been destroyed.
QCoro::Task<> HomeState::openNewTranscription()
{
    if (!m_session)
        co_return;
    QPointer<HomeState> self(this);
    closeInlinePlayer();
    // A running session is stopped and saved first.
    co_await m_session->forceStopIfRunning();
    if (!self)
        co_return;
    m_view->clearForNewTranscription();
    m_session->resetForNewTranscription();
    // Selects the default system source when the list has one; otherwise -1 clears the selection.
    if (const std::optional<qsizetype> system = sources::defaultSystemIn(m_sources->sources()))
        m_sources->select(int(*system));
    else
        m_sources->select(-1);
    m_view->scrollToEnd();
}

void HomeState::onOpenedDocumentDeleted(const QString &docId)
{
    // Its rows, player and "Re-transcribe" would stand for a document that no longer exists.
    if (!m_session || m_view->currentDocIdValue() != docId)
        return;
    m_notices->show(QStringLiteral("The transcription on screen was deleted"));
    startGuarded(this, openNewTranscription(), [] {});
}

void HomeState::selectProfileEntry(const QString &value)
{
    // Run once the menu has closed and the frame is drawn.
    QMetaObject::invokeMethod(
        this,
        [this, value] {
            if (value == QLatin1String("checkUpdate"))
                startGuarded(this, checkForUpdates(), [] {});
            else if (value == QLatin1String("signout") && signOutOffered())
                startGuarded(this, signOut(), [] {}, logFailure(lcHome(), QStringLiteral("[auth] sign-out failed:")));
        },
        Qt::QueuedConnection);
}

QCoro::Task<> HomeState::checkForUpdates()
{
    // The checks tell their own outcome ("Checking for updates…", "Update check failed: …").
    if (m_updates)
        co_await m_updates->checkForUpdates();
}

QCoro::Task<> HomeState::signOut()
{
    QPointer<HomeState> self(this);
    closeInlinePlayer();
    // A running session is stopped and saved before the user is signed out.
    if (m_session)
        co_await m_session->forceStopIfRunning();
    // After the await, the screen, its services or the auth service may be gone, so each is
    // checked before signing out.
    if (!self || !m_services || !m_services->authService)
        co_return;
    QPointer<signin::AuthService> auth = m_services->authService;
    co_await auth->signOut();
}

void HomeState::requestClose()
{
    // Only the first request counts; later requests are ignored while the stop is under way.
    if (m_closing)
        return;
    m_closing = true;
    // The screen is passed as a parameter, which the coroutine frame keeps, rather than as a
    // lambda capture, which would not outlive the lambda.
    auto close = [](QPointer<HomeState> self) -> QCoro::Task<> {
        // The stop is given at most 20 seconds.
        if (self && self->m_session)
            co_await self->m_session->forceStopIfRunning(std::chrono::seconds(20));
        if (self)
            QMetaObject::invokeMethod(self.data(), &HomeState::closeAllowed, Qt::QueuedConnection);
    };
    startGuarded(this, close(QPointer<HomeState>(this)), [] {});
}

} // namespace nolv::home
