#pragma once

#include <QCoroTask>
#include <QString>

#include <chrono>

namespace nolv::signin {

// The tokens of the Google account the user chose.
struct GoogleTokens
{
    QString idToken;
    QString accessToken; // empty when the chooser issues none
};

// Lets the user choose a Google account and returns its tokens. Fails with nolv::Exception
// "Sign-in aborted by user" when the user declines, cancels the wait or never answers.
class AccountChooser
{
public:
    virtual ~AccountChooser() = default;

    virtual QCoro::Task<GoogleTokens> chooseAccount() = 0;
    // Ends the attempt in progress, if any, as aborted by the user.
    virtual void cancel() = 0;
    // Forgets the chosen account.
    virtual QCoro::Task<> signOut() = 0;
};

// How long a chooser waits for the browser before the attempt counts as aborted.
inline constexpr std::chrono::milliseconds kDefaultChooserTimeout = std::chrono::minutes(5);

} // namespace nolv::signin
