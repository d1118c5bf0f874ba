#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

namespace nolv::env {

// The cloud project's options, as supplied with the build.
struct FirebaseOptions
{
    QString apiKey;
    QString appId;
    QString messagingSenderId;
    QString projectId;
    QString storageBucket;
    QString clientId;
    QString bundleId;
};

// "host:port" of each local emulator; empty means the real service.
struct EmulatorHosts
{
    QString auth;      // FIREBASE_AUTH_EMULATOR_HOST
    QString firestore; // FIRESTORE_EMULATOR_HOST
    QString storage;   // FIREBASE_STORAGE_EMULATOR_HOST
};

inline constexpr int kDefaultRetranscribePieceSeconds = 600;

// The project id used when no cloud project is configured.
inline constexpr auto kLocalProjectId = "demo-nolv";

// Deployment settings: build-time defaults (CMake cache variables NOLV_*), each overridable at
// run time by the environment variable of the same name.
struct Settings
{
    FirebaseOptions firebase;
    QString googleClientId;
    QString googleClientSecret; // issued by Google with an installed-app client id; not a secret in practice, still never logged
    QUrl googleAuthEndpoint;
    QUrl googleTokenEndpoint;
    QUrl realtimeBaseUrl;      // e.g. wss://api.openai.com; the client appends /v1/realtime
    QUrl transcriptionBaseUrl; // e.g. https://api.openai.com; the client appends /v1/audio/transcriptions
    QUrl updateFeedBaseUrl;    // the updater appends its platform's feed path (/appcast-linux.xml here)
    QString updatePublicKey;   // Base64 Ed25519 key that update packages must verify under; empty: none
    // Re-transcription sends a recording longer than this as consecutive pieces of at most
    // this length (a positive number of seconds; anything else reads as the default).
    int retranscribePieceSeconds = kDefaultRetranscribePieceSeconds;
    EmulatorHosts emulators;

    // No cloud project configured: the project id is kLocalProjectId and every service is
    // expected on a local emulator.
    bool localMode = false;

    // The storage bucket, defaulting to "<project>.appspot.com" when none is configured.
    QString storageBucket() const;

    static Settings fromEnvironment(const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
};

} // namespace nolv::env
