/*
 * Runs a loopback HTTP server that imitates an OAuth authorization server using PKCE, and a fake
 * browser that drives it. redirectAfterChoosing checks an authorization URL's query, stores a
 * grant under a newly numbered code and builds the redirect a browser would follow. The /token
 * route then redeems that code once, and only when the posted verifier hashes to the stored
 * challenge and the redirect address, client id and secret all match. Content registered with
 * serve is answered by the /files/<name> route, which counts every hit. FakeBrowser records what
 * it is asked to open and fetches pages with its own network manager.
 */
#include "fake_google.h"

#include <QCoroNetworkReply>
#include <QCryptographicHash>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QNetworkReply>

#include <stdexcept>

namespace nolv::test {

// Routes are registered first, then the server listens on port 0 so the system picks a free port;
// listen reports that port, or 0 on failure, which is why construction throws.
FakeGoogle::FakeGoogle()
{
    m_server.route(QStringLiteral("/token"), QHttpServerRequest::Method::Post, [this](const QHttpServerRequest &request) {
        // The form is recorded before any check, so a test can inspect a rejected post as well as
        // an accepted one.
        lastTokenRequest = QUrlQuery(QString::fromUtf8(request.body()));
        auto error = [](const QString &code) {
            return QHttpServerResponse(QJsonObject{{QStringLiteral("error"), code}, {QStringLiteral("error_description"), code + QStringLiteral(" (fake)")}},
                                       QHttpServerResponder::StatusCode::BadRequest);
        };
        // A set tokenError wins even over a valid code, and it leaves the grant in place for a
        // later request.
        if (!tokenError.isEmpty())
            return error(tokenError);
        const QString code = lastTokenRequest.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
        const auto grant = m_grants.find(code);
        // Unknown codes and codes already redeemed both end here.
        if (grant == m_grants.end())
            return error(QStringLiteral("invalid_grant"));
        const QByteArray verifier = lastTokenRequest.queryItemValue(QStringLiteral("code_verifier"), QUrl::FullyDecoded).toLatin1();
        // PKCE S256: the SHA-256 of the verifier, base64url-encoded without padding, must equal
        // the challenge stored when the code was issued.
        const QString challenge = QString::fromLatin1(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                                                          .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        // A mismatch answers invalid_grant but keeps the grant, so a later correct request can
        // still redeem the code.
        if (challenge != grant->second.challenge
            || lastTokenRequest.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded) != grant->second.redirectUri
            || lastTokenRequest.queryItemValue(QStringLiteral("client_id"), QUrl::FullyDecoded) != clientId()
            || lastTokenRequest.queryItemValue(QStringLiteral("client_secret"), QUrl::FullyDecoded) != clientSecret())
            return error(QStringLiteral("invalid_grant"));
        // The account is copied out because erase invalidates the iterator.
        const Account account = grant->second.account;
        m_grants.erase(grant); // a code is good once
        // The id token is the compact JSON of the claims, unsigned; the access token and lifetime
        // are fixed.
        return QHttpServerResponse(QJsonObject{
            {QStringLiteral("id_token"), idTokenFor(account)},
            {QStringLiteral("access_token"), QStringLiteral("ya29.fake-access-token")},
            {QStringLiteral("token_type"), QStringLiteral("Bearer")},
            {QStringLiteral("expires_in"), 3599},
        });
    });
    // Looks up the bare segment after /files/, so serve("a.jpg", ...) is fetched at
    // url("/files/a.jpg"). Misses are counted too.
    m_server.route(QStringLiteral("/files/<arg>"), [this](const QString &name) {
        ++servedRequests;
        const auto found = m_served.find(name);
        if (found == m_served.end())
            return QHttpServerResponse(QByteArray("not found"), QHttpServerResponder::StatusCode::NotFound);
        return QHttpServerResponse(found->second.contentType, found->second.body,
                                   static_cast<QHttpServerResponder::StatusCode>(found->second.status));
    });
    m_port = m_server.listen(QHostAddress::LocalHost, 0);
    if (!m_port)
        throw std::runtime_error("the fake Google server cannot listen");
}

QUrl FakeGoogle::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
}

QUrl FakeGoogle::authorizationEndpoint() const
{
    // No route answers this path; it only carries the query that redirectAfterChoosing parses.
    return url(QStringLiteral("/o/oauth2/v2/auth"));
}

QUrl FakeGoogle::tokenEndpoint() const
{
    return url(QStringLiteral("/token"));
}

void FakeGoogle::serve(const QString &path, int status, QByteArray body, QByteArray contentType)
{
    // Serving the same path again replaces the earlier answer.
    m_served[path] = {status, std::move(body), std::move(contentType)};
}

QString FakeGoogle::idTokenFor(const Account &account)
{
    QJsonObject claims{{QStringLiteral("sub"), account.sub}, {QStringLiteral("email"), account.email}};
    if (!account.name.isEmpty())
        claims.insert(QStringLiteral("name"), account.name);
    if (!account.picture.isEmpty())
        claims.insert(QStringLiteral("picture"), account.picture);
    return QString::fromUtf8(QJsonDocument(claims).toJson(QJsonDocument::Compact));
}

QUrl FakeGoogle::redirectAfterChoosing(const QUrl &authorizationUrl, const Account &account)
{
    const QUrlQuery query(authorizationUrl);
    const auto item = [&](const char *key) { return query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded); };
    // Any of these three parameters differing throws, so a test fails before any code is issued.
    if (item("code_challenge_method") != QLatin1String("S256") || item("client_id") != clientId() || item("response_type") != QLatin1String("code"))
        throw std::runtime_error("the authorization request is not one Google would take");
    // Codes count up from 1 per instance, so the first is "4/fake-code-1" and no two collide.
    const QString code = QStringLiteral("4/fake-code-%1").arg(m_nextCode++);
    m_grants[code] = {account, item("code_challenge"), item("redirect_uri")};
    QUrl redirect(item("redirect_uri"));
    // The redirect address's own query is replaced by state, code and scope, copied from the
    // authorization request except the code.
    redirect.setQuery(QUrlQuery{{QStringLiteral("state"), item("state")}, {QStringLiteral("code"), code}, {QStringLiteral("scope"), item("scope")}});
    return redirect;
}

std::function<bool(const QUrl &)> FakeBrowser::opener()
{
    // The lambda holds this, so the FakeBrowser must outlive every use of the returned opener.
    return [this](const QUrl &url) {
        lastOpened = url;
        ++opened;
        // The address is noted even when canOpen is false.
        return canOpen;
    };
}

QCoro::Task<BrowserAnswer> FakeBrowser::get(QUrl url)
{
    QNetworkRequest request(url);
    // Ten seconds, so a stuck loopback listener fails the fetch instead of hanging the test.
    request.setTransferTimeout(10000);
    QNetworkReply *reply = co_await m_network.get(request);
    reply->deleteLater(); // resumed inside its finished signal
    // Without an HTTP status, for example on a refused connection, the status reads as 0.
    co_return BrowserAnswer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), QString::fromUtf8(reply->readAll())};
}

} // namespace nolv::test
