#pragma once

#include "env/settings.h"

#include <QString>

namespace nolv::test {

// The local Firebase emulators started by the "firebase" CTest fixture (scripts/emulators.sh).
struct Emulators
{
    QString authHost;      // host:port
    QString firestoreHost; // host:port
    QString storageHost;   // host:port
    QString projectId = QStringLiteral("demo-nolv");

    // Reads $NOLV_EMULATOR_STATE/hosts.env; throws when the emulators are not running.
    static Emulators running();

    // Settings in local mode pointing at these emulators.
    env::Settings settings() const;

    // Deletes every account, document and storage object.
    void wipe() const;
};

} // namespace nolv::test
