/*
 * Collects the account ids to import. It takes every Auth emulator account and every Firestore
 * user document id, read in pages of 500. The ids are merged through a set, so an account found in
 * both sources appears once, and are returned sorted.
 */
#include "importer/saved_accounts.h"

#include "converter/emulator_users.h"
#include "importer/collection_pages.h"

#include <QSet>

#include <algorithm>

namespace nolv::importer {

namespace {
constexpr int kPageSize = 500;
}

QCoro::Task<QStringList> savedAccounts(QNetworkAccessManager &network, const env::Settings &settings, cloud::Firestore &firestore)
{
    const QStringList accounts = co_await converter::emulatorUserIds(network, settings);
    QSet<QString> uids(accounts.begin(), accounts.end());
    CollectionPages users(firestore, QStringLiteral("users"), kPageSize);
    for (;;) {
        const std::vector<cloud::Document> page = co_await users.next();
        // The listing ends at the first empty page.
        if (page.empty())
            break;
        for (const cloud::Document &user : page)
            uids.insert(user.id);
    }
    // Sorting gives a fixed order, since QSet iteration has none.
    QStringList sorted(uids.begin(), uids.end());
    std::sort(sorted.begin(), sorted.end());
    co_return sorted;
}

} // namespace nolv::importer
