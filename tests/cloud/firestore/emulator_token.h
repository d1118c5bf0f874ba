#pragma once

#include <QString>

namespace nolv::test {

// An unsigned ID token for user `uid`, as the Firestore emulator accepts it: its rules engine
// reads request.auth.uid from the payload's "sub".
QString emulatorIdToken(const QString &uid, const QString &projectId = QStringLiteral("demo-nolv"));

} // namespace nolv::test
