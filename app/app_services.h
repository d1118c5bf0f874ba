#pragma once

#include "env/settings.h"
#include "session/recording_hand_off.h"
#include "signin/account_chooser.h"
#include "signin/browser_opener.h"

#include <QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>

class QQmlEngine;
class QJSEngine;

namespace nolv::cloud {
class FirebaseAuth;
class Firestore;
class RefreshTokenStore;
class Storage;
} // namespace nolv::cloud

namespace nolv::signin {
class AuthService;
class LocalProfile;
} // namespace nolv::signin
namespace nolv::retranscribe {
class BackgroundRetranscriber;
}
namespace nolv::store {
class Library;
class LibraryHub;
} // namespace nolv::store
namespace nolv::upload {
class BackgroundWavUploader;
}
namespace nolv::home {
class HomeServices;
}
namespace nolv::update {
class Updater;
}
class QNetworkAccessManager;
class QSettings;

namespace nolv::app {

class LocalRecordings;

// The composition root: every long-lived service of the application, made once from the
// deployment settings and handed to the screens.
//
// Cloud mode (a cloud project, or the Firebase emulators named by the *_EMULATOR_HOST
// variables): Firebase Authentication, Firestore and Storage, the upload queue and each
// user's CloudSync. Local mode (no cloud project and no emulators): none of these exist; the
// computer's local profile is signed in from the start, its library is the library, and
// recordings stay in the recordings folder (LocalRecordings), converted to MP3 in-process.
// QML reaches them through the AppServices singleton; screen state objects get the services
// they need through their own properties, so tests hand them in the same way.
//
// Adding a service: one member below (in the order of what it needs), its accessor, and a
// CONSTANT property when QML hands it to a screen. Members are destroyed in reverse order, so
// a service always goes before the clients it uses.
class AppServices : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_MOC_INCLUDE("signin/auth_service.h")
    Q_MOC_INCLUDE("retranscribe/background_retranscriber.h")
    Q_PROPERTY(nolv::signin::AuthService *authService READ authService CONSTANT)
    Q_PROPERTY(nolv::retranscribe::BackgroundRetranscriber *retranscriber READ retranscriber CONSTANT)
    Q_MOC_INCLUDE("home/home_services.h")
    Q_MOC_INCLUDE("update/updater.h")
    Q_PROPERTY(nolv::home::HomeServices *homeServices READ homeServices CONSTANT)
    Q_PROPERTY(nolv::update::Updater *updater READ updater CONSTANT)

public:
    // `refreshTokens` keeps the sign-in between runs; `browser` opens the sign-in pages.
    AppServices(env::Settings settings, std::shared_ptr<cloud::RefreshTokenStore> refreshTokens, signin::BrowserOpener browser,
                QObject *parent = nullptr);
    ~AppServices() override;

    // Checks that the project can be reached as configured (with emulators: that they answer)
    // and starts restoring the persisted sign-in, whose end is the first auth-state event; in
    // local mode, opens the local profile's library. Throws nolv::Exception with a reason the
    // user can act on.
    QCoro::Task<> initialize();

    const env::Settings &settings() const { return m_settings; }
    // Whether the library on this computer is the library (no cloud at all).
    bool isLocal() const { return m_profile != nullptr; }
    // The cloud clients: cloud mode only (they do not exist in local mode).
    cloud::FirebaseAuth &auth() { return *m_auth; }
    cloud::Firestore &firestore() { return *m_firestore; }
    cloud::Storage &storage() { return *m_storage; }
    signin::AuthService *authService() const { return m_authService.get(); }
    retranscribe::BackgroundRetranscriber *retranscriber() const { return m_retranscriber.get(); }
    // The signed-in user's library on this computer (opened at sign-in, closed at sign-out).
    store::LibraryHub &libraries() { return *m_libraries; }
    // What the home screen works with: the session's services, the library and the upload
    // queue (made by initialize()).
    home::HomeServices *homeServices() const { return m_homeServices.get(); }
    // Cloud mode only; none in local mode.
    upload::BackgroundWavUploader *uploader() const { return m_uploader.get(); }
    // Local mode only; none in cloud mode.
    LocalRecordings *localRecordings() const { return m_localRecordings.get(); }
    update::Updater *updater() const { return m_updater.get(); }

    // Where the libraries and the queue files live (the application's data directory unless
    // set, before initialize()); when set, the preferences are kept there too.
    void setDataDirectory(const QString &directory);

    // How long an account chooser waits for the browser (tests shorten it).
    void setChooserTimeout(std::chrono::milliseconds timeout) { m_chooserTimeout = timeout; }
    // The account chooser for these settings: the local one in local mode, else Google's.
    std::unique_ptr<signin::AccountChooser> createAccountChooser() const;

    // Makes these the services that `engine`'s QML sees as the AppServices singleton. The
    // engine must not outlive them.
    void exposeTo(QQmlEngine &engine);
    // The singleton's factory: the services exposed to `engine`, which keeps no ownership.
    static AppServices *create(QQmlEngine *engine, QJSEngine *);

private:
    void initializeLocal();
    void makeBackgroundServices();
    // Right after a user's library has opened, before any screen uses it.
    void onLibraryOpened(store::Library &library);
    // Where finished recordings go: the upload queue (cloud mode), the recordings folder (local).
    session::RecordingHandOff recordingHandOff() const;
    // What keeps an open library in step with the cloud (cloud mode); none otherwise.
    std::unique_ptr<QObject> startCloudSync(store::Library &library);

    env::Settings m_settings;
    signin::BrowserOpener m_browser;
    std::chrono::milliseconds m_chooserTimeout = signin::kDefaultChooserTimeout;
    std::unique_ptr<cloud::FirebaseAuth> m_auth;
    std::unique_ptr<cloud::Firestore> m_firestore;
    std::unique_ptr<cloud::Storage> m_storage;
    // Local mode's one profile and recordings folder, in place of the cloud clients.
    std::unique_ptr<signin::LocalProfile> m_profile;
    std::unique_ptr<LocalRecordings> m_localRecordings;
    // Follows the auth state before anything else does (see the constructor).
    std::unique_ptr<store::LibraryHub> m_libraries;
    std::unique_ptr<signin::AuthService> m_authService;
    std::unique_ptr<retranscribe::BackgroundRetranscriber> m_retranscriber;
    QString m_dataDirectory;
    std::unique_ptr<upload::BackgroundWavUploader> m_uploader;
    std::unique_ptr<QNetworkAccessManager> m_updateNetwork;
    std::unique_ptr<QSettings> m_preferences;
    std::unique_ptr<update::Updater> m_updater;
    std::unique_ptr<home::HomeServices> m_homeServices;
};

} // namespace nolv::app
