#include "app_services.h"

#include "app_log.h"
#include "local_recordings.h"
#include "cloud/auth/firebase_auth.h"
#include "cloud/firestore/firestore.h"
#include "cloud/storage/storage.h"
#include "core/exception.h"
#include "core/guarded_task.h"
#include "env/api_key.h"
#include "env/emulator_hosts_problem.h"
#include "recorder/pcm_wav_recorder.h"
#include "retranscribe/background_retranscriber.h"
#include "home/home_services.h"
#include "session/interrupted_sessions.h"
#include "store/library_hub.h"
#include "sync/cloud_sync.h"
#include "sync/outbox_migration.h"
#include "upload/background_wav_uploader.h"
#include "capture/system_audio_capture.h"
#include "signin/auth_service.h"
#include "signin/google_account_chooser.h"
#include "signin/local_account_chooser.h"
#include "signin/local_profile.h"
#include "update/ed25519.h"
#include "update/update_urls.h"
#include "update/updater.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QDir>
#include <QScopeGuard>
#include <QQmlEngine>
#include <QSettings>
#include <QStandardPaths>

namespace nolv::app {
namespace {

constexpr int kEmulatorProbeTimeoutMs = 5000;
constexpr auto kEngineProperty = "nolvAppServices";

// Cloud mode while a cloud project or the emulators are configured; the library is the
// library itself otherwise.
store::Library::Mode libraryModeFor(const env::Settings &settings)
{
    const env::EmulatorHosts &hosts = settings.emulators;
    const bool emulators = !hosts.auth.isEmpty() || !hosts.firestore.isEmpty() || !hosts.storage.isEmpty();
    return !settings.localMode || emulators ? store::Library::Mode::Cloud : store::Library::Mode::Local;
}

std::unique_ptr<store::LibraryHub> makeLibraryHub(const env::Settings &settings)
{
    store::LibraryHub::Options options;
    options.dataDirectory = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    options.mode = libraryModeFor(settings);
    return std::make_unique<store::LibraryHub>(std::move(options));
}

// The hub follows who is signed in. In cloud mode this is connected first of all, as the first
// subscriber of the auth state, so that every later subscriber (the sign-in gate that makes a
// home screen for the user, the queues that resume that user's work) finds the user's library
// already open. The local profile is signed in from the start: following it opens its library
// at once, so that waits until the data folder is settled (initialize()).
void followSignedInUser(store::LibraryHub &libraries, cloud::UserSource &users)
{
    users.subscribeAuthState(&libraries, [libraries = &libraries](const std::optional<cloud::User> &user) {
        libraries->follow(user ? std::optional<QString>(user->uid) : std::nullopt);
    });
}

std::unique_ptr<retranscribe::BackgroundRetranscriber> makeRetranscriber(const env::Settings &settings, cloud::UserSource &users,
                                                                         store::LibraryHub &libraries, retranscribe::RecordingAccess recordings)
{
    // Queued jobs are sent with the configured key, read from the setting each time.
    return std::make_unique<retranscribe::BackgroundRetranscriber>(
        users, [libraries = &libraries](const QString &uid) { return libraries->libraryOf(uid); }, std::move(recordings),
        settings.transcriptionBaseUrl, retranscribe::BackgroundRetranscriber::defaultQueueDirectory(), [] { return env::openAiApiKey(); },
        retranscribe::RetranscriberOptions::fromSettings(settings));
}

// Whether anything answers HTTP at host:port (any status counts).
QCoro::Task<bool> answers(QNetworkAccessManager &network, QString hostPort)
{
    QNetworkRequest request(QUrl(QStringLiteral("http://%1/").arg(hostPort)));
    request.setTransferTimeout(kEmulatorProbeTimeoutMs);
    QNetworkReply *reply = co_await network.get(request);
    // Resumed inside the reply's finished signal: deleting it here would be too early.
    const auto cleanup = qScopeGuard([reply] { reply->deleteLater(); });
    co_return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

} // namespace

AppServices::AppServices(env::Settings settings, std::shared_ptr<cloud::RefreshTokenStore> refreshTokens, signin::BrowserOpener browser,
                         QObject *parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_browser(std::move(browser))
    , m_libraries(makeLibraryHub(m_settings))
{
    if (m_libraries->options().mode == store::Library::Mode::Local) {
        m_profile = std::make_unique<signin::LocalProfile>();
        m_localRecordings = std::make_unique<LocalRecordings>(recorder::PcmWavRecorder::recordingsDirectory());
        m_authService = std::make_unique<signin::AuthService>(*m_profile);
        m_retranscriber = makeRetranscriber(m_settings, *m_profile, *m_libraries, m_localRecordings->access());
    } else {
        m_auth = std::make_unique<cloud::FirebaseAuth>(m_settings, std::move(refreshTokens));
        m_firestore = std::make_unique<cloud::Firestore>(m_settings, *m_auth);
        m_storage = std::make_unique<cloud::Storage>(m_settings, *m_auth);
        followSignedInUser(*m_libraries, *m_auth);
        m_authService = std::make_unique<signin::AuthService>(
            *m_auth, *m_firestore, *m_storage, [this] { return createAccountChooser(); },
            QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/pending-profile-writes.json"));
        m_retranscriber = makeRetranscriber(m_settings, *m_auth, *m_libraries, *m_storage);
    }
    connect(m_libraries.get(), &store::LibraryHub::opened, this, [this](store::Library *library) { onLibraryOpened(*library); });
    m_libraries->setCompanion([this](store::Library &library) { return startCloudSync(library); });
}

AppServices::~AppServices() = default;

void AppServices::setDataDirectory(const QString &directory)
{
    m_dataDirectory = directory;
    m_libraries->setDataDirectory(directory);
}

QCoro::Task<> AppServices::initialize()
{
    if (isLocal()) {
        initializeLocal();
        co_return;
    }
    const env::EmulatorHosts &hosts = m_settings.emulators;
    if (m_settings.localMode) {
        if (hosts.auth.isEmpty() || hosts.firestore.isEmpty() || hosts.storage.isEmpty())
            throw Exception(QStringLiteral(
                "This copy of nolv has no cloud project configured, and only some of the local Firebase emulators are set "
                "(FIREBASE_AUTH_EMULATOR_HOST, FIRESTORE_EMULATOR_HOST, FIREBASE_STORAGE_EMULATOR_HOST). "
                "Set all three to use the emulators, or none to keep your transcripts on this computer."));
    } else if (m_settings.firebase.apiKey.isEmpty()) {
        throw Exception(QStringLiteral("The cloud project \"%1\" has no API key (NOLV_FIREBASE_API_KEY).").arg(m_settings.firebase.projectId));
    }

    if (const QString problem = env::emulatorHostsProblem(hosts); !problem.isEmpty())
        throw Exception(problem);

    // An emulator that does not answer would leave every screen waiting: say so now.
    QNetworkAccessManager network;
    const std::pair<QString, QString> emulators[] = {
        {QStringLiteral("Authentication"), hosts.auth},
        {QStringLiteral("Firestore"), hosts.firestore},
        {QStringLiteral("Storage"), hosts.storage},
    };
    for (const auto &[name, host] : emulators) {
        if (!host.isEmpty() && !co_await answers(network, host))
            throw Exception(QStringLiteral("The local Firebase %1 emulator at %2 does not answer.").arg(name, host));
    }

    makeBackgroundServices();

    // Transcripts that the session outbox of earlier versions still holds move into their
    // users' libraries before any library opens (the restored sign-in below opens one).
    if (m_libraries->options().mode == store::Library::Mode::Cloud)
        sync::migrateTranscriptOutbox(m_libraries->options().dataDirectory);

    // Restoring the persisted sign-in talks to the service; the sign-in gate shows its
    // spinner until it has finished, so start-up does not wait for it.
    startGuarded(m_auth.get(), m_auth->initialize(), {});
    qCInfo(lcApp).noquote() << "[auth] cloud project" << m_settings.firebase.projectId << (m_settings.localMode ? "(local emulators)" : "");

    // Re-transcriptions queued before a restart go on once their user is signed in.
    m_retranscriber->bootstrap();
}

void AppServices::initializeLocal()
{
    makeBackgroundServices();
    // Transcripts that the session outbox of earlier versions still holds (the earlier local
    // mode's, saved while its emulators were away) move into the profile's library first.
    sync::migrateTranscriptOutbox(m_libraries->options().dataDirectory, m_profile->user().uid);
    // The profile is signed in from the start: its library opens now, in the data folder chosen
    // by now, and interrupted sessions are recovered before any screen lists it.
    followSignedInUser(*m_libraries, *m_profile);
    qCInfo(lcApp).noquote() << "[app] local mode: no cloud project; the library of" << m_profile->user().displayName.value_or(QString())
                            << "stays on this computer, recordings in" << m_localRecordings->directory();
    m_localRecordings->convertWaiting();
    m_retranscriber->bootstrap();
}

void AppServices::makeBackgroundServices()
{
    if (m_homeServices)
        return;
    const QString directory = m_dataDirectory.isEmpty() ? upload::BackgroundWavUploader::defaultQueueDirectory() : m_dataDirectory;
    store::LibraryHub *libraries = m_libraries.get();
    if (!isLocal()) {
        m_uploader = std::make_unique<upload::BackgroundWavUploader>(
            *m_auth, [libraries](const QString &uid) { return libraries->libraryOf(uid); }, *m_storage, directory,
            recorder::PcmWavRecorder::recordingsDirectory());
        m_uploader->bootstrap();
    }

    // One updater for the process; every home screen configures it anew.
    m_preferences = m_dataDirectory.isEmpty()
                        ? std::make_unique<QSettings>()
                        : std::make_unique<QSettings>(QDir(m_dataDirectory).filePath(QStringLiteral("preferences.ini")), QSettings::IniFormat);
    m_updateNetwork = std::make_unique<QNetworkAccessManager>();
    update::Updater::Options updateOptions;
    updateOptions.publicKey = update::Ed25519PublicKey::fromBase64(m_settings.updatePublicKey);
    m_updater = std::make_unique<update::Updater>(m_updateNetwork.get(), m_preferences.get(), std::move(updateOptions));

    m_homeServices = std::make_unique<home::HomeServices>();
    home::HomeServices &home = *m_homeServices;
    home.authService = m_authService.get();
    home.auth = isLocal() ? static_cast<cloud::UserSource *>(m_profile.get()) : m_auth.get();
    home.libraries = libraries;
    home.storage = m_storage.get();
    if (LocalRecordings *local = m_localRecordings.get()) {
        home.recordingUrl = [local](QString path) { return local->url(std::move(path)); };
        home.removeRecordings = [local](const QStringList &paths) { local->remove(paths); };
    }
    home.retranscriber = m_retranscriber.get();
    home.handOff = recordingHandOff();
    home.worker = realtime::WorkerConfig{m_settings.realtimeBaseUrl, {}};
    home.apiKey = [] { return env::openAiApiKey(); };
    auto capture = std::make_shared<capture::SystemAudioCapture>();
    home.listSources = [capture] { return capture->listSources(); };
    home.updater = m_updater.get();
    home.preferences = m_preferences.get();
    home.updateFeedUrl = update::feedUrlFor(m_settings.updateFeedBaseUrl);
}

void AppServices::onLibraryOpened(store::Library &library)
{
    // Sessions a crash interrupted become transcripts before anything lists the library; their
    // recordings go where finished ones go.
    session::recoverInterruptedSessions(library, recorder::PcmWavRecorder::recordingsDirectory(), recordingHandOff());
}

session::RecordingHandOff AppServices::recordingHandOff() const
{
    if (m_localRecordings)
        return m_localRecordings->handOff();
    if (!m_uploader)
        return {};
    return [uploader = m_uploader.get()](const session::FinishedRecording &recording) {
        uploader->enqueue(recording.wavPath, recording.uid, recording.stamp, recording.sourceId, recording.languageCode);
    };
}

std::unique_ptr<QObject> AppServices::startCloudSync(store::Library &library)
{
    if (library.mode() != store::Library::Mode::Cloud)
        return nullptr;
    auto cloudSync = std::make_unique<sync::CloudSync>(library, *m_firestore, *m_storage);
    cloudSync->start();
    return cloudSync;
}

std::unique_ptr<signin::AccountChooser> AppServices::createAccountChooser() const
{
    if (m_settings.localMode)
        return std::make_unique<signin::LocalAccountChooser>(m_browser, m_chooserTimeout);
    return std::make_unique<signin::GoogleAccountChooser>(
        signin::GoogleAccountChooser::Config{m_settings.googleAuthEndpoint, m_settings.googleTokenEndpoint, m_settings.googleClientId,
                                             m_settings.googleClientSecret, m_chooserTimeout},
        m_browser);
}

void AppServices::exposeTo(QQmlEngine &engine)
{
    engine.setProperty(kEngineProperty, QVariant::fromValue(static_cast<QObject *>(this)));
}

AppServices *AppServices::create(QQmlEngine *engine, QJSEngine *)
{
    auto *services = qobject_cast<AppServices *>(engine->property(kEngineProperty).value<QObject *>());
    if (!services) {
        qCCritical(lcApp).noquote() << "[app] the QML engine was given no services (AppServices::exposeTo)";
        return nullptr;
    }
    QJSEngine::setObjectOwnership(services, QJSEngine::CppOwnership);
    return services;
}

} // namespace nolv::app
