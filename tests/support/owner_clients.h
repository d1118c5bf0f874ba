#pragma once

#include "cloud/firestore/firestore.h"
#include "cloud/token_source.h"
#include "support/emulators.h"

// Clients of the emulators' administrator: the emulators take the token "owner" and let it past
// their rules, as local mode's converter and importer read every account. Header only: a test
// that includes it links the cloud clients itself.
namespace nolv::test {

inline cloud::StaticTokenSource &ownerTokens()
{
    static auto *tokens = new cloud::StaticTokenSource(QStringLiteral("owner"));
    return *tokens;
}

// One Firestore client of the "firebase" fixture's emulators for the whole program: gRPC's
// threads outlive single tests.
inline cloud::Firestore &ownerFirestore()
{
    static auto *shared = new cloud::Firestore(Emulators::running().settings(), ownerTokens());
    return *shared;
}

} // namespace nolv::test
