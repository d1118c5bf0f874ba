#pragma once

#include "capture/audio_source_info.h"
#include "realtime/transcribe_worker.h"
#include "session/recording_hand_off.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace nolv::cloud {
class Storage;
class UserSource;
} // namespace nolv::cloud
namespace nolv::player {
class MediaBackend;
}
namespace nolv::retranscribe {
class BackgroundRetranscriber;
}
namespace nolv::signin {
class AuthService;
}
namespace nolv::store {
class Library;
class LibraryHub;
} // namespace nolv::store
namespace nolv::sync {
class CloudSync;
}
namespace nolv::update {
class Updater;
}
class QSettings;

namespace nolv::home {

// What the home screen works with, handed to it by the application's composition root (or by
// a test). The pointers must outlive every home screen made with them.
class HomeServices : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application's services make the home screen's services.")
public:
    using SourceLister = std::function<QCoro::Task<capture::AudioSourceList>()>;

    explicit HomeServices(QObject *parent = nullptr);
    ~HomeServices() override;

    signin::AuthService *authService = nullptr; // sign-out, the auth-state stream
    cloud::UserSource *auth = nullptr;          // the signed-in user (Firebase, or local mode's profile)
    // The signed-in user's library on this computer: every transcript the screen lists, opens
    // and saves. The composition root has it opened before a home screen is made for the user.
    store::LibraryHub *libraries = nullptr;
    cloud::Storage *storage = nullptr;          // recordings (player)
    // The address the player loads a recording from, by its storage path (throws when there is
    // no such recording); Storage's download address when not set. Local mode: the local file.
    std::function<QCoro::Task<QUrl>(QString path)> recordingUrl;
    // Removes the recordings, by their storage paths, of a transcription deleted from the
    // library. Not set in cloud mode, where the library queues their deletion for the cloud.
    std::function<void(const QStringList &paths)> removeRecordings;
    retranscribe::BackgroundRetranscriber *retranscriber = nullptr; // "Re-transcribe"
    // The player's media backend; Qt Multimedia when not set.
    std::function<std::unique_ptr<player::MediaBackend>()> makeMediaBackend;
    session::RecordingHandOff handOff;          // the upload queue
    realtime::WorkerConfig worker;              // the realtime service
    std::function<QString()> apiKey;            // read when a home screen is set up
    SourceLister listSources;                   // the capture plug-in's sources
    // The application's updater, the preferences store that keeps the first-launch flag,
    // and the feed's full address. No updater: the screen runs no update checks.
    update::Updater *updater = nullptr;
    QSettings *preferences = nullptr;
    QUrl updateFeedUrl;

    // The uid of the signed-in user, if any.
    std::optional<QString> currentUid() const;
    // The open library when it is the signed-in user's (without `auth`: the open library);
    // none otherwise.
    store::Library *library() const;
    // What keeps that library in step with the cloud: the library hub's companion (cloud
    // mode); none otherwise.
    sync::CloudSync *cloudSync() const;

Q_SIGNALS:
    // A transient notice from a service (an update check, an export, an upload queue).
    void notice(const QString &text);
};

} // namespace nolv::home
