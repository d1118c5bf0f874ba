#pragma once

#include "signin/account_chooser.h"
#include "signin/browser_opener.h"

#include <QNetworkAccessManager>
#include <QPointer>

namespace nolv::signin {

class BrowserAttempt;

// Google sign-in as an installed desktop application does it (OAuth 2.0 for native apps):
// the system browser opens Google's authorization page; Google redirects to a listener on
// 127.0.0.1 and an ephemeral port; the `state` value must match and the code is exchanged,
// with its PKCE (S256) verifier, for the id and access tokens.
class GoogleAccountChooser : public AccountChooser
{
public:
    struct Config
    {
        QUrl authorizationEndpoint;
        QUrl tokenEndpoint;
        QString clientId;
        QString clientSecret; // sent to the token endpoint only; never logged
        std::chrono::milliseconds timeout = kDefaultChooserTimeout;
    };

    GoogleAccountChooser(Config config, BrowserOpener opener);
    ~GoogleAccountChooser() override;

    QCoro::Task<GoogleTokens> chooseAccount() override;
    void cancel() override;
    QCoro::Task<> signOut() override;

private:
    QCoro::Task<GoogleTokens> exchangeCode(QString code, QString redirectUri, QByteArray verifier);

    Config m_config;
    BrowserOpener m_opener;
    QNetworkAccessManager m_network;
    QPointer<BrowserAttempt> m_attempt;
    GoogleTokens m_tokens; // of the chosen account, until sign-out
};

} // namespace nolv::signin
