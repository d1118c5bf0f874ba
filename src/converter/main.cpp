// nolv-converter: makes the MP3 rendering of every uploaded recording (see
// RecordingConverter). In local mode it converts the recordings of every account on the
// emulators, as their owner; against a real project it converts those of the one user whose
// refresh token NOLV_CONVERTER_REFRESH_TOKEN holds (never read from a file).
#include "cloud/auth/firebase_auth.h"
#include "cloud/auth/memory_refresh_token_store.h"
#include "cloud/firestore/firestore.h"
#include "cloud/storage/storage.h"
#include "converter/converter_log.h"
#include "converter/emulator_users.h"
#include "converter/recording_converter.h"
#include "core/exception.h"
#include "core/guarded_task.h"
#include "env/settings.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace nolv;

namespace {

// Milliseconds between two listings of the emulators' accounts in local mode.
constexpr int kUserPollMs = 5000;

// Prints the message on standard error and gives 2, which main() returns as the exit status.
int fail(const QString &message)
{
    std::fprintf(stderr, "nolv-converter: %s\n", qPrintable(message));
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("nolv-converter"));
    const env::Settings settings = env::Settings::fromEnvironment();
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

    std::unique_ptr<cloud::TokenSource> tokens;
    std::unique_ptr<cloud::FirebaseAuth> auth;
    if (settings.localMode) {
        // Local mode refuses to start when emulatorOwnerProblem() reports a problem with the
        // settings.
        if (const QString problem = converter::emulatorOwnerProblem(settings); !problem.isEmpty())
            return fail(problem);
        // The emulators take "owner" as the administrator's token.
        tokens = std::make_unique<cloud::StaticTokenSource>(QStringLiteral("owner"));
    } else {
        const QString refreshToken = environment.value(QStringLiteral("NOLV_CONVERTER_REFRESH_TOKEN"));
        if (refreshToken.isEmpty())
            return fail(QStringLiteral("set NOLV_CONVERTER_REFRESH_TOKEN to the refresh token of the user whose recordings to convert"));
        // The refresh token is held only in memory. Its save runs as a task guarded by the
        // application, and a failure of that save is logged as one warning.
        auto store = std::make_shared<cloud::MemoryRefreshTokenStore>();
        startGuarded(&app, store->save(refreshToken), {});
        auth = std::make_unique<cloud::FirebaseAuth>(settings, store);
    }
    // The branch above sets exactly one of auth and tokens; auth is used when it exists.
    cloud::TokenSource &tokenSource = auth ? static_cast<cloud::TokenSource &>(*auth) : *tokens;
    cloud::Firestore firestore(settings, tokenSource);
    cloud::Storage storage(settings, tokenSource);
    // Declared after firestore and storage, so it is destroyed before them and the clients outlive
    // it.
    converter::RecordingConverter converter(firestore, storage);
    QNetworkAccessManager network;
    QTimer users;

    if (settings.localMode) {
        // New accounts appear while it runs: they are looked for again and again.
        const auto followAll = [&] {
            // Each listing calls follow() for every uid. follow() ignores uids already followed,
            // so repeating the listing is harmless, and a failed listing is logged and tried again
            // at the next tick.
            startGuarded(&converter, converter::emulatorUserIds(network, settings),
                         [&converter](const QStringList &uids) {
                             for (const QString &uid : uids)
                                 converter.follow(uid);
                         },
                         logFailure(converter::lcConverter(), QStringLiteral("[converter]")));
        };
        // Connected with the converter as context, so the polling stops with it.
        QObject::connect(&users, &QTimer::timeout, &converter, followAll);
        users.start(kUserPollMs);
        // Run once now, so the first accounts are followed without waiting for the first tick.
        followAll();
    } else {
        // A signed-out state means the refresh token no longer signs in, and the program exits
        // with status 1.
        auth->subscribeAuthState(&converter, [&converter, &app](const std::optional<cloud::User> &user) {
            if (user) {
                converter.follow(user->uid);
            } else {
                qCCritical(converter::lcConverter).noquote() << "[converter] the refresh token no longer signs in; stopping";
                app.exit(1);
            }
        });
        // A failed first sign-in is logged and ends the program with status 1.
        startGuarded(auth.get(), auth->initialize(), {}, [&app](const std::exception_ptr &error) {
            qCCritical(converter::lcConverter).noquote() << "[converter] cannot sign in:" << describeException(error);
            app.exit(1);
        });
    }
    qCInfo(converter::lcConverter).noquote() << "[converter] project" << settings.firebase.projectId
                                             << (settings.localMode ? "(local emulators)" : "");
    return app.exec();
}
