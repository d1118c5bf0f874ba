#pragma once

#include <QCoroTask>
#include <QHttpServer>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <map>

namespace nolv::test {

// A response the fake browser got from the loopback listener.
struct BrowserAnswer
{
    int status = 0;
    QString body;
};

// Plays Google's authorization server (the account chooser and the token endpoint) on
// 127.0.0.1. Codes are bound to the PKCE challenge and redirect address they were issued
// for, as Google does; the token endpoint hands out the id token of the chosen account.
class FakeGoogle
{
public:
    struct Account
    {
        QString sub;
        QString email;
        QString name;    // left out of the id token when empty
        QString picture; // left out when empty
    };

    FakeGoogle();

    QUrl authorizationEndpoint() const;
    QUrl tokenEndpoint() const;
    QUrl url(const QString &path) const;
    QString clientId() const { return QStringLiteral("fake-client.apps.example"); }
    QString clientSecret() const { return QStringLiteral("fake-secret"); }

    // Serves `body` with `status` at `path` (e.g. a profile photo).
    void serve(const QString &path, int status, QByteArray body, QByteArray contentType = "image/jpeg");

    // The redirect that Google would send after the user picked `account` on the page at
    // `authorizationUrl` (issues a code for it).
    QUrl redirectAfterChoosing(const QUrl &authorizationUrl, const Account &account);

    // When set, the token endpoint answers this error instead of tokens.
    QString tokenError;
    // The last form posted to the token endpoint.
    QUrlQuery lastTokenRequest;
    // Requests served at paths given to serve().
    int servedRequests = 0;

    static QString idTokenFor(const Account &account);

private:
    struct Grant
    {
        Account account;
        QString challenge;
        QString redirectUri;
    };
    QHttpServer m_server;
    quint16 m_port = 0;
    std::map<QString, Grant> m_grants;
    int m_nextCode = 1;
    struct Served
    {
        int status;
        QByteArray body;
        QByteArray contentType;
    };
    std::map<QString, Served> m_served;
};

// Plays the user's web browser: remembers what the application asked it to open and fetches
// pages from the loopback listener.
class FakeBrowser
{
public:
    std::function<bool(const QUrl &)> opener();

    QUrl lastOpened;
    int opened = 0;
    // False: plays a desktop where no browser can be started (the address is still noted).
    bool canOpen = true;

    QCoro::Task<BrowserAnswer> get(QUrl url);

private:
    QNetworkAccessManager m_network;
};

} // namespace nolv::test
