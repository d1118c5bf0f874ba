/*
 * Builds the deployment settings from build-time defaults, each overridden by the environment
 * variable of the same name. The emulator hosts come from the environment alone. When no project
 * id is configured, the settings switch to local mode and fill in a project id and a placeholder
 * API key.
 */
#include "env/settings.h"

namespace nolv::env {
namespace {

QString setting(const QProcessEnvironment &environment, const char *name, const char *buildDefault)
{
    const QString key = QString::fromLatin1(name);
    // A variable that is present but empty still overrides the build default, so the result is
    // empty rather than the default.
    if (environment.contains(key))
        return environment.value(key).trimmed();
    return QString::fromUtf8(buildDefault).trimmed();
}

} // namespace

// The macro pastes the name both as the variable looked up and as the NAME_DEFAULT constant, so
// each setting needs a matching build definition.
#define NOLV_SETTING(name) setting(environment, #name, name##_DEFAULT)

QString Settings::storageBucket() const
{
    if (!firebase.storageBucket.isEmpty())
        return firebase.storageBucket;
    // For example, project "abc" with no bucket gives "abc.appspot.com"; in local mode the project
    // part is kLocalProjectId.
    return firebase.projectId + QStringLiteral(".appspot.com");
}

Settings Settings::fromEnvironment(const QProcessEnvironment &environment)
{
    Settings s;
    s.firebase.apiKey = NOLV_SETTING(NOLV_FIREBASE_API_KEY);
    s.firebase.appId = NOLV_SETTING(NOLV_FIREBASE_APP_ID);
    s.firebase.messagingSenderId = NOLV_SETTING(NOLV_FIREBASE_MESSAGING_SENDER_ID);
    s.firebase.projectId = NOLV_SETTING(NOLV_FIREBASE_PROJECT_ID);
    s.firebase.storageBucket = NOLV_SETTING(NOLV_FIREBASE_STORAGE_BUCKET);
    s.firebase.clientId = NOLV_SETTING(NOLV_FIREBASE_CLIENT_ID);
    s.firebase.bundleId = NOLV_SETTING(NOLV_FIREBASE_BUNDLE_ID);
    s.googleClientId = NOLV_SETTING(NOLV_GOOGLE_CLIENT_ID);
    s.googleClientSecret = NOLV_SETTING(NOLV_GOOGLE_CLIENT_SECRET);
    s.googleAuthEndpoint = QUrl(NOLV_SETTING(NOLV_GOOGLE_AUTH_ENDPOINT));
    s.googleTokenEndpoint = QUrl(NOLV_SETTING(NOLV_GOOGLE_TOKEN_ENDPOINT));
    s.realtimeBaseUrl = QUrl(NOLV_SETTING(NOLV_REALTIME_BASE_URL));
    s.transcriptionBaseUrl = QUrl(NOLV_SETTING(NOLV_TRANSCRIPTION_BASE_URL));
    s.updateFeedBaseUrl = QUrl(NOLV_SETTING(NOLV_UPDATE_FEED_BASE_URL));
    s.updatePublicKey = NOLV_SETTING(NOLV_UPDATE_PUBLIC_KEY);
    bool isNumber = false;
    const int pieceSeconds = NOLV_SETTING(NOLV_RETRANSCRIBE_PIECE_SECONDS).toInt(&isNumber);
    // Values such as "0", "-5" or "ten" all fall back to kDefaultRetranscribePieceSeconds (600).
    s.retranscribePieceSeconds = isNumber && pieceSeconds > 0 ? pieceSeconds : kDefaultRetranscribePieceSeconds;

    s.emulators.auth = environment.value(QStringLiteral("FIREBASE_AUTH_EMULATOR_HOST")).trimmed();
    s.emulators.firestore = environment.value(QStringLiteral("FIRESTORE_EMULATOR_HOST")).trimmed();
    s.emulators.storage = environment.value(QStringLiteral("FIREBASE_STORAGE_EMULATOR_HOST")).trimmed();

    // This is decided before the project id is replaced, so localMode records that none was
    // configured.
    s.localMode = s.firebase.projectId.isEmpty();
    if (s.localMode) {
        s.firebase.projectId = QString::fromLatin1(kLocalProjectId);
        if (s.firebase.apiKey.isEmpty())
            s.firebase.apiKey = QStringLiteral("local-emulator-key"); // the Auth emulator wants some ?key=
    }
    return s;
}

#undef NOLV_SETTING

} // namespace nolv::env
