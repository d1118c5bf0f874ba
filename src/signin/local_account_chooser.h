#pragma once

#include "signin/account_chooser.h"
#include "signin/browser_opener.h"

#include <QPointer>

namespace nolv::signin {

class BrowserAttempt;

// Stands in for Google's account chooser when nolv runs against the local emulators: the
// browser opens a small page served by our own loopback listener that asks for a display name,
// an e-mail address and an optional photo address, and hands back an id token that the Auth
// emulator accepts (its plain-JSON form). The same e-mail address always gives the same account.
class LocalAccountChooser : public AccountChooser
{
public:
    explicit LocalAccountChooser(BrowserOpener opener, std::chrono::milliseconds timeout = kDefaultChooserTimeout);
    ~LocalAccountChooser() override;

    QCoro::Task<GoogleTokens> chooseAccount() override;
    void cancel() override;
    QCoro::Task<> signOut() override;

    // The id token of a local account; `name` and `photoUrl` are left out when empty.
    static QString idTokenFor(const QString &email, const QString &name, const QString &photoUrl);

private:
    BrowserOpener m_opener;
    std::chrono::milliseconds m_timeout;
    QPointer<BrowserAttempt> m_attempt;
};

} // namespace nolv::signin
