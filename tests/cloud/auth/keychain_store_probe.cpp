// Drives KeychainRefreshTokenStore from its own process, so that the test process never holds
// a D-Bus session connection of its own (GLib ends a process whose session bus goes away).
//
//   keychain_store_probe save PROJECT TOKEN [UID] | load PROJECT | clear PROJECT
// (`save` with a UID also saves an account with that uid) prints
// "available=<0|1> cleared=<0|1> token=<token or empty>" and exits 0.
#include "cloud/auth/keychain_refresh_token_store.h"
#include "core/exception.h"
#include "support/await.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2) {
        QTextStream(stderr) << "usage: keychain_store_probe save PROJECT TOKEN | load PROJECT | clear PROJECT\n";
        return 2;
    }
    nolv::cloud::KeychainRefreshTokenStore store(args[1]);
    QString token;
    bool cleared = true;
    if (args[0] == QLatin1String("save") && (args.size() == 3 || args.size() == 4)) {
        nolv::test::await(store.save(args[2]));
        if (args.size() == 4)
            store.saveAccount(nolv::cloud::User{args[3], QStringLiteral("probe@example.com"), std::nullopt, std::nullopt, {}});
    } else if (args[0] == QLatin1String("load")) {
        token = nolv::test::await(store.load());
    } else if (args[0] == QLatin1String("clear")) {
        try {
            nolv::test::await(store.clear());
        } catch (const nolv::Exception &error) {
            cleared = false;
            QTextStream(stderr) << error.message() << "\n";
        }
    } else {
        return 2;
    }
    QTextStream(stdout) << "available=" << (store.available() ? 1 : 0) << " cleared=" << (cleared ? 1 : 0) << " token=" << token << "\n";
    return 0;
}
