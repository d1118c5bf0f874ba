#pragma once

#include "support/emulator_accounts.h"
#include "support/emulators.h"
#include "support/tcp_gate.h"

#include "cloud/firestore/firestore.h"

namespace nolv::test {

// Firestore clients made once for the whole test program (gRPC's threads outlive a test):
// one straight to the emulator, one through a gate that plays the network. Both use `tokens`.
struct FirestoreClients
{
    Emulators emulators = Emulators::running();
    cloud::StaticTokenSource tokens{emulatorIdToken(QStringLiteral("alice"))};
    cloud::Firestore direct{emulators.settings(), tokens};
    TcpGate gate{quint16(emulators.firestoreHost.section(u':', 1).toUInt())};
    cloud::Firestore gated{gatedSettings(), tokens};

    env::Settings gatedSettings() const
    {
        env::Settings settings = emulators.settings();
        settings.emulators.firestore = QStringLiteral("127.0.0.1:%1").arg(gate.port());
        return settings;
    }

    static FirestoreClients &get()
    {
        static FirestoreClients *clients = new FirestoreClients;
        return *clients;
    }
};

} // namespace nolv::test
