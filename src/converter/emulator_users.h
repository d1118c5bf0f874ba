#pragma once

#include <QCoroTask>
#include <QStringList>

class QNetworkAccessManager;

namespace nolv::env {
struct Settings;
}

namespace nolv::converter {

// The uids of every account on the local Auth emulator (asked as the emulators' owner).
// Throws nolv::Exception when the emulator cannot be asked.
QCoro::Task<QStringList> emulatorUserIds(QNetworkAccessManager &network, const env::Settings &settings);

} // namespace nolv::converter
