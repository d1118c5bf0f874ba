#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

class QNetworkAccessManager;

namespace nolv::env {
struct Settings;
}

namespace nolv::converter {

// Why the emulators of `settings` cannot be asked as their owner: not local mode, or an
// emulator host missing or unusable. Empty when they can.
QString emulatorOwnerProblem(const env::Settings &settings);

// The uids of every account on the local Auth emulator (asked as the emulators' owner).
// Throws nolv::Exception when the emulator cannot be asked.
QCoro::Task<QStringList> emulatorUserIds(QNetworkAccessManager &network, const env::Settings &settings);

} // namespace nolv::converter
