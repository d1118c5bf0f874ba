/*
 * Stands in for the Google chooser when running against the emulators. chooseAccount() starts a
 * BrowserAttempt whose handler serves a form at "/" and takes its submissions at "/choose" or
 * "/cancel". It checks the fields and settles the attempt with a JSON id token built by
 * idTokenFor(). Every request must carry the state token, which the form returns as a hidden
 * field. When a check fails, formPage() shows the form again with the entered values and an error,
 * and the wait goes on until a valid submission, a cancel or the timeout.
 */
#include "signin/local_account_chooser.h"

#include "core/exception.h"

#include "signin/browser_attempt.h"
#include "signin/browser_page.h"
#include "signin/form_query.h"
#include "signin/pkce.h"
#include "signin/sign_in_texts.h"
#include "signin/signin_log.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QUrlQuery>

namespace nolv::signin {
namespace {

struct Form
{
    QString name;
    QString email;
    QString photoUrl;
};

QString field(const QUrl &target, const char *key)
{
    return formValue(target, QString::fromLatin1(key)).trimmed();
}

bool plausibleEmail(const QString &email)
{
    // Requires exactly one '@', with non-empty, whitespace-free parts on both sides: "a@b" passes,
    // while "a@b@c" and "a b@c" fail. The 254 limit matches the form's maxlength.
    static const QRegularExpression pattern(QStringLiteral("^[^@\\s]+@[^@\\s]+$"));
    return email.size() <= 254 && pattern.match(email).hasMatch();
}

bool plausiblePhotoUrl(const QString &photoUrl)
{
    // The photo is optional, so an empty field passes.
    if (photoUrl.isEmpty())
        return true;
    const QUrl url(photoUrl, QUrl::StrictMode);
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) && !url.host().isEmpty();
}

// Everything the page echoes goes through toHtmlEscaped(); values sit in double-quoted
// attributes, which it escapes too.
QByteArray formPage(const QString &state, const Form &form, const QString &error)
{
    // Every echoed value, including the state token, goes through this escaping.
    const auto esc = [](const QString &text) { return text.toHtmlEscaped(); };
    QString body;
    body += QStringLiteral("<p>nolv is running against local emulators. Enter the account to sign in with.</p>");
    if (!error.isEmpty())
        body += QStringLiteral("<p class=\"error\">%1</p>").arg(esc(error));
    // The hidden field sends the state back with each submission, because the handler refuses any
    // request that lacks it.
    body += QStringLiteral(
                "<form method=\"get\" action=\"/choose\" autocomplete=\"off\">"
                "<input type=\"hidden\" name=\"state\" value=\"%1\">"
                "<label for=\"name\">Display name</label><input id=\"name\" name=\"name\" maxlength=\"200\" value=\"%2\">"
                "<label for=\"email\">E-mail</label><input id=\"email\" name=\"email\" type=\"email\" maxlength=\"254\" required value=\"%3\">"
                "<label for=\"picture\">Photo address (optional)</label><input id=\"picture\" name=\"picture\" type=\"url\" maxlength=\"2000\" value=\"%4\">"
                // Continue comes first in the document so that Enter in a field continues (a form's
                // default button is its first submit button); the row shows it on the right.
                "<div class=\"row reverse\"><button type=\"submit\">Continue</button>"
                "<button type=\"submit\" formaction=\"/cancel\" formnovalidate class=\"secondary\">Cancel</button></div></form>")
                .arg(esc(state), esc(form.name), esc(form.email), esc(form.photoUrl));
    return browserPage(QStringLiteral("Choose an account"), body);
}

QByteArray closePage(const QString &title)
{
    // The title is escaped here; the body is fixed text.
    return browserPage(title.toHtmlEscaped(), QStringLiteral("<p>You can close this window and return to nolv.</p>"));
}

} // namespace

LocalAccountChooser::LocalAccountChooser(BrowserOpener opener, std::chrono::milliseconds timeout)
    : m_opener(std::move(opener))
    , m_timeout(timeout)
{
}

LocalAccountChooser::~LocalAccountChooser() = default;

QString LocalAccountChooser::idTokenFor(const QString &email, const QString &name, const QString &photoUrl)
{
    const QByteArray digest = QCryptographicHash::hash(email.toLower().toUtf8(), QCryptographicHash::Sha256).toHex();
    QJsonObject claims{
        {QStringLiteral("sub"), QStringLiteral("local-") + QString::fromLatin1(digest.left(24))},
        {QStringLiteral("email"), email},
    };
    if (!name.isEmpty())
        claims.insert(QStringLiteral("name"), name);
    if (!photoUrl.isEmpty())
        claims.insert(QStringLiteral("picture"), photoUrl);
    // Compact, unsigned JSON; name and picture are present only when given.
    return QString::fromUtf8(QJsonDocument(claims).toJson(QJsonDocument::Compact));
}

QCoro::Task<GoogleTokens> LocalAccountChooser::chooseAccount()
{
    // Aborts any earlier attempt still waiting.
    cancel();
    const QString state = QString::fromLatin1(randomUrlSafeToken());

    auto handler = [this, state](const QUrl &target) -> LoopbackServer::Response {
        BrowserAttempt *attempt = m_attempt;
        const QString path = target.path();
        // Only the three paths are served; any other request, such as an icon fetch, gets a 404.
        if (!attempt || (path != QLatin1String("/") && path != QLatin1String("/choose") && path != QLatin1String("/cancel")))
            return {404, browserPage(QStringLiteral("Not found"), QString())};
        // The state is checked before any path, including "/", so only the address this chooser
        // opened can show or submit the form.
        if (field(target, "state") != state)
            return {400, browserPage(QStringLiteral("Sign-in not accepted"),
                                    QStringLiteral("<p>This page does not belong to the sign-in that nolv is waiting for.</p>"))};
        if (path == QLatin1String("/"))
            return {200, formPage(state, {}, {})};
        if (path == QLatin1String("/cancel")) {
            attempt->abort();
            return {200, closePage(QStringLiteral("Sign-in cancelled"))};
        }
        // A failed check answers 400 with the form filled in again, so the user can correct the
        // entry without retyping it.
        const Form form{field(target, "name"), field(target, "email"), field(target, "picture")};
        if (!plausibleEmail(form.email))
            return {400, formPage(state, form, QStringLiteral("Enter an e-mail address such as ada@example.com."))};
        if (!plausiblePhotoUrl(form.photoUrl))
            return {400, formPage(state, form, QStringLiteral("The photo address must be an http or https address."))};
        // Success ends the wait with the token as the attempt's value.
        attempt->succeed(idTokenFor(form.email, form.name, form.photoUrl));
        return {200, closePage(QStringLiteral("Signed in"))};
    };

    auto attempt = std::make_unique<BrowserAttempt>(handler, m_timeout);
    m_attempt = attempt.get();
    // The page is the listener's root, with the state as its only query item.
    attempt->start(m_opener, [&](const QUrl &base) {
        QUrl page = base;
        page.setPath(QStringLiteral("/"));
        page.setQuery(QUrlQuery{{QStringLiteral("state"), state}});
        return page;
    });
    qCInfo(lcSignIn).noquote() << "[auth] waiting for the local account chooser in the browser";

    reportWaiting(attempt->pageUrl(), attempt->browserOpened());
    // Clears the shown address on every exit, including exceptions.
    const auto stopWaiting = qScopeGuard([this] { reportWaiting(QUrl(), false); });
    co_await attempt->settled();
    const auto result = attempt->result();
    const QString value = attempt->value();
    attempt.reset();
    // Every outcome other than success, timeout included, gives the same Aborted error; this
    // handler never calls fail().
    if (result != BrowserAttempt::Result::Succeeded)
        throw Exception(signInText(SignInText::Aborted));
    // The emulator token stands alone; there is no access token.
    co_return GoogleTokens{value, QString()};
}

void LocalAccountChooser::cancel()
{
    if (m_attempt)
        m_attempt->abort();
}

QCoro::Task<> LocalAccountChooser::signOut()
{
    // Besides a waiting attempt, this chooser holds no session, so cancelling it is all that
    // sign-out does.
    cancel();
    co_return;
}

} // namespace nolv::signin
