// Local mode's profile and the authentication service, gate, avatar and sign-out on it: no
// emulator, no browser, no account.
#include "signin/auth_gate_state.h"
#include "signin/auth_service.h"
#include "signin/avatar_thumb_state.h"
#include "signin/local_profile.h"
#include "signin/sign_out_action.h"
#include "signin/unsupported_operation_error.h"
#include "support/await.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

using namespace nolv;
using signin::AuthGateState;
using signin::AuthService;
using signin::LocalProfile;
using test::await;

TEST(LocalProfile, NamedAfterTheFullNameOfThePasswdEntryElseTheLogin)
{
    struct Case
    {
        const char *gecos;
        const char *login;
        const char *name;
    };
    // Expectations: the first comma-separated part of the passwd full-name field, trimmed, names
    // the user. When it is blank the trimmed login is used, and when both are blank the name is
    // "User". For example, ",Room 12" with "ada" gives "ada".
    const Case cases[] = {
        {"Ada Lovelace,Room 12,555-1234,,", "ada", "Ada Lovelace"},
        {"  Émile Zola  ", "emile", "Émile Zola"},
        {"", "ada", "ada"},
        {",Room 12", "ada", "ada"},
        {"   ", " ada ", "ada"},
        {"", "", "User"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LocalProfile::displayNameFrom(QString::fromUtf8(c.gecos), QString::fromUtf8(c.login)), QString::fromUtf8(c.name)) << c.gecos;

    // Checks the running user's own passwd entry, decoded in the local 8-bit encoding, against the
    // same rule.
    const passwd *entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(LocalProfile::computerUserName(), LocalProfile::displayNameFrom(QString::fromLocal8Bit(entry->pw_gecos), QString::fromLocal8Bit(entry->pw_name)));
    EXPECT_FALSE(LocalProfile::computerUserName().isEmpty());
}

TEST(LocalProfile, SignedInFromTheStartWithNoEmailAndNoPhoto)
{
    LocalProfile profile;
    EXPECT_TRUE(profile.isInitialized());
    std::vector<std::optional<cloud::User>> events;
    QObject context;
    // The current user is delivered synchronously on subscribing, before the call returns.
    profile.subscribeAuthState(&context, [&](const std::optional<cloud::User> &user) { events.push_back(user); });
    ASSERT_EQ(events.size(), 1u) << "the first event comes at once";
    ASSERT_TRUE(events[0].has_value());
    EXPECT_EQ(events[0]->uid, QStringLiteral("local"));
    EXPECT_EQ(events[0]->displayName, LocalProfile::computerUserName());
    EXPECT_FALSE(events[0]->email.has_value());
    EXPECT_FALSE(events[0]->photoUrl.has_value());
    EXPECT_EQ(profile.currentUser(), events[0]);
}

// The gate goes home at once; there is no photo, so the avatar shows the name's initial; there
// is nothing to sign out of, and "signing in" needs no browser.
TEST(LocalModeSignIn, HomeAtOnceInitialAvatarAndNoSignOut)
{
    // The lower-case name checks that the initial is capitalised: "ada lovelace" gives "A".
    LocalProfile profile(QStringLiteral("ada lovelace"));
    AuthService service(profile);
    EXPECT_TRUE(service.isLocal());
    EXPECT_FALSE(service.canSignOut());

    AuthGateState gate;
    gate.setAuthService(&service);
    EXPECT_EQ(gate.screen(), AuthGateState::SignedIn) << "no spinner, no login page";
    EXPECT_EQ(gate.userId(), QStringLiteral("local"));

    EXPECT_EQ(await(service.getAvatarUrl()), std::nullopt);
    signin::AvatarThumbState thumb;
    thumb.setAuthService(&service);
    EXPECT_EQ(thumb.initial(), QStringLiteral("A"));
    // The thumbnail settles asynchronously even with no photo, so the view is read only after
    // loading ends.
    ASSERT_TRUE(test::waitUntil([&] { return !thumb.loading(); }));
    EXPECT_EQ(thumb.view(), signin::AvatarThumbState::InitialCircle);

    signin::SignOutAction signOut;
    signOut.setAuthService(&service);
    EXPECT_FALSE(signOut.enabled());
    // Triggering the disabled action must leave the gate on SignedIn, while a direct signOut call
    // throws.
    signOut.trigger();
    EXPECT_THROW(await(service.signOut()), signin::UnsupportedOperationError);
    EXPECT_EQ(gate.screen(), AuthGateState::SignedIn);
    EXPECT_EQ(service.currentUser(), profile.currentUser());

    // Local sign-in answers the profile's user with no browser and no address to show.
    EXPECT_EQ(await(service.signInWithGoogle()), profile.user());
    EXPECT_TRUE(service.signInAddress().isEmpty());
    EXPECT_TRUE(service.signOutNotice().isEmpty());
    EXPECT_NO_THROW(await(service.upsertUserDoc(profile.user())));
}

TEST(LocalModeSignIn, TheInitialIsTheFirstCharacterAsReadCapitalised)
{
    // The initial is the first character as read after leading spaces: a base letter with its
    // combining accent, or an emoji's whole surrogate pair, stays together.
    const std::pair<const char *, const char *> cases[] = {
        {"ada", "A"}, {"  émile", "É"}, {"e\u0301mile", "E\u0301"}, {"李雷", "李"}, {"\U0001F600 smile", "\U0001F600"},
    };
    for (const auto &[name, initial] : cases) {
        LocalProfile profile{QString::fromUtf8(name)};
        AuthService service(profile);
        EXPECT_EQ(service.avatarInitial(), QString::fromUtf8(initial)) << name;
    }
}
