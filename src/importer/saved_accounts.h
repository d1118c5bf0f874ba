#pragma once

#include <QCoroTask>
#include <QStringList>

class QNetworkAccessManager;

namespace nolv::env {
struct Settings;
}
namespace nolv::cloud {
class Firestore;
}

namespace nolv::importer {

// The accounts whose data local mode kept: every account of the Auth emulator and every user
// document in Firestore ("users/<uid>"), each once, sorted. Asked as the emulators' owner (the
// Firestore client must carry the token "owner"). Throws when an emulator cannot be asked.
QCoro::Task<QStringList> savedAccounts(QNetworkAccessManager &network, const env::Settings &settings, cloud::Firestore &firestore);

} // namespace nolv::importer
