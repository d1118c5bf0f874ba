#pragma once

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>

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
    // Told when the chooser starts waiting for the browser at `address` (whether a browser
    // could be started or not), and with an empty address when it stops waiting.
    using WaitingHandler = std::function<void(const QUrl &address, bool browserOpened)>;

    virtual ~AccountChooser() = default;

    void setWaitingHandler(WaitingHandler handler) { m_waiting = std::move(handler); }

    virtual QCoro::Task<GoogleTokens> chooseAccount() = 0;
    // Ends the attempt in progress, if any, as aborted by the user.
    virtual void cancel() = 0;
    // Forgets the chosen account.
    virtual QCoro::Task<> signOut() = 0;

protected:
    void reportWaiting(const QUrl &address, bool browserOpened) const
    {
        if (m_waiting)
            m_waiting(address, browserOpened);
    }

private:
    WaitingHandler m_waiting;
};

// How long a chooser waits for the browser before the attempt counts as aborted.
inline constexpr std::chrono::milliseconds kDefaultChooserTimeout = std::chrono::minutes(5);

} // namespace nolv::signin
