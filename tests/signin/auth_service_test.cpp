// AuthService on the Auth, Firestore and Storage emulators: the profile document written in
// the sign-in transaction, the photo mirror and the avatar address, sign-out.
#include "signin/firebase_auth_error.h"
#include "signin/unsupported_operation_error.h"
#include "signin/login_page_state.h"
#include "signin/photo_download.h"
#include "service_fixture.h"
#include "support/emulator_accounts.h"
#include "support/log_capture.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

using namespace nolv;
using test::await;
using test::FakeGoogle;

namespace {

// Prefix of the per-user paths, used both for the Firestore profile document and for Storage
// objects under users/<uid>/profile/.
const QString kUsers = QStringLiteral("users/");

// The first bytes of a JPEG file, then anything: enough for the photo to count as an image.
QByteArray jpeg(const QByteArray &rest)
{
    return QByteArray("\xFF\xD8\xFF\xE0", 4) + rest;
}

FakeGoogle::Account account(const QString &sub, const QString &picture = {}, const QString &name = QStringLiteral("Ada"))
{
    return {sub, sub + QStringLiteral("@example.com"), name, picture};
}

class AuthServiceTest : public test::AuthServiceFixture
{
protected:
    // Asks Storage for the mirror's metadata: success means the mirror exists. Any failure code
    // other than object-not-found fails the test, though false is still returned. Exception types
    // other than CloudError propagate.
    bool mirrorExists(const QString &uid)
    {
        try {
            await(storage->metadata(kUsers + uid + QStringLiteral("/profile/photo.jpg")));
            return true;
        } catch (const cloud::CloudError &error) {
            EXPECT_EQ(error.code(), QStringLiteral("object-not-found"));
            return false;
        }
    }
    // Downloads the URL and returns its body once the reply has finished. reply is declared after
    // network, so it is deleted before its manager.
    QByteArray fetch(const QString &url)
    {
        QNetworkAccessManager network;
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(url))));
        test::waitUntil([&] { return reply->isFinished(); });
        return reply->readAll();
    }
};

TEST_F(AuthServiceTest, FirstSignInWritesTheWholeProfileAndMirrorsThePhoto)
{
    // The served bytes begin with the JPEG marker, so the service accepts them as a photo and
    // mirrors them.
    google.serve(QStringLiteral("ada.jpg"), 200, jpeg("ada's photo"));
    const QString photo = google.url(QStringLiteral("/files/ada.jpg")).toString();
    const cloud::User user = signIn(account(QStringLiteral("ada"), photo));
    ASSERT_EQ(service->currentUser(), user);

    const cloud::Document doc = userDoc(user.uid);
    ASSERT_TRUE(doc.exists);
    EXPECT_EQ(doc.value(QStringLiteral("email")).toString(), QStringLiteral("ada@example.com"));
    EXPECT_EQ(doc.value(QStringLiteral("displayName")).toString(), QStringLiteral("Ada"));
    EXPECT_EQ(doc.value(QStringLiteral("photoURL")).toString(), photo);
    EXPECT_EQ(doc.value(QStringLiteral("provider")).toString(), QStringLiteral("google.com"));
    EXPECT_TRUE(doc.value(QStringLiteral("createdAt")).isTimestamp());
    EXPECT_TRUE(doc.value(QStringLiteral("lastLoginAt")).isTimestamp());

    // The profile holds the mirror's address. The object itself sits at
    // users/<uid>/profile/photo.jpg, typed image/jpeg, with the same bytes the fake served.
    const QString mirror = doc.value(QStringLiteral("photoMirrorUrl")).toString();
    ASSERT_FALSE(mirror.isEmpty());
    const auto meta = await(storage->metadata(kUsers + user.uid + QStringLiteral("/profile/photo.jpg")));
    EXPECT_EQ(meta.contentType, QStringLiteral("image/jpeg"));
    EXPECT_EQ(fetch(mirror), jpeg("ada's photo"));
    // When a mirror exists, the avatar address is the mirror rather than Google's address.
    EXPECT_EQ(await(service->getAvatarUrl()), std::optional<QString>(mirror));
}

TEST_F(AuthServiceTest, LaterSignInsUpdateOnlyLastLoginAndTheValuesTheAccountHas)
{
    const cloud::User user = signIn(account(QStringLiteral("grace")));
    const cloud::Document first = userDoc(user.uid);

    // Simulates a later sign-in by upserting a changed user directly: no name, a new email and
    // another provider.
    cloud::User later = user;
    later.displayName.reset();
    later.email = QStringLiteral("grace.hopper@example.com");
    later.providerIds = {QStringLiteral("password")};
    await(service->upsertUserDoc(later));

    const cloud::Document second = userDoc(user.uid);
    // An absent value keeps the stored one, while a present value overwrites it. provider and
    // createdAt stay as the first write left them.
    EXPECT_EQ(second.value(QStringLiteral("displayName")).toString(), QStringLiteral("Ada"));
    EXPECT_EQ(second.value(QStringLiteral("email")).toString(), QStringLiteral("grace.hopper@example.com"));
    EXPECT_EQ(second.value(QStringLiteral("provider")), first.value(QStringLiteral("provider")));
    EXPECT_EQ(second.value(QStringLiteral("createdAt")), first.value(QStringLiteral("createdAt")));
    // photoURL is null because the account had no picture in either write.
    EXPECT_TRUE(second.value(QStringLiteral("photoURL")).isNull());
    // lastLoginAt must strictly increase between the two writes.
    EXPECT_GT(*second.value(QStringLiteral("lastLoginAt")).toTimestamp(), *first.value(QStringLiteral("lastLoginAt")).toTimestamp());
}

TEST_F(AuthServiceTest, FirstSignInOfAnAccountWithoutLinkedProvidersStoresUnknown)
{
    // Signs in through Firebase directly, bypassing the service, then empties the providers, so
    // the first profile write finds none.
    cloud::User user = await(auth->signInWithGoogle(FakeGoogle::idTokenFor(account(QStringLiteral("lin"))), QString()));
    user.providerIds.clear();
    await(service->upsertUserDoc(user));
    EXPECT_EQ(userDoc(user.uid).value(QStringLiteral("provider")).toString(), QStringLiteral("unknown"));
}

TEST_F(AuthServiceTest, APhotoThatCannotBeFetchedLeavesNoMirror)
{
    struct Case
    {
        const char *name;
        QString picture; // empty: the account has no photo
        int status;
        QByteArray body;
        // Default content type; only the text/html case overrides it.
        QByteArray contentType = "image/jpeg";
    };
    const Case cases[] = {
        {"no photo", QString(), 0, {}},
        {"photo answers 404", QStringLiteral("gone.jpg"), 404, "missing"},
        {"photo answers 200 with no body", QStringLiteral("empty.jpg"), 200, {}},
        {"a page calling itself a JPEG", QStringLiteral("page.jpg"), 200, "<html>sign in first</html>"},
        {"JPEG bytes served as a web page", QStringLiteral("html.jpg"), 200, jpeg("photo"), "text/html"},
        {"a photo larger than the cap", QStringLiteral("huge.jpg"), 200, jpeg(QByteArray(signin::kMaxPhotoBytes, 'x'))},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString photo;
        // The "no photo" case serves nothing and leaves photo empty.
        if (!c.picture.isEmpty()) {
            google.serve(c.picture, c.status, c.body, c.contentType);
            photo = google.url(QStringLiteral("/files/") + c.picture).toString();
        }
        // Each case signs in a new account (case1, case2, ...), so no mirror left by an earlier
        // case can be found.
        const cloud::User user = signIn(account(QStringLiteral("case%1").arg(++n), photo));
        EXPECT_FALSE(mirrorExists(user.uid));
        EXPECT_FALSE(userDoc(user.uid).fields.count(QStringLiteral("photoMirrorUrl")));
        // The account's own address stands in (none without a photo).
        EXPECT_EQ(await(service->getAvatarUrl()), photo.isEmpty() ? std::nullopt : std::optional<QString>(photo));
        // Signing out lets the next case's sign-in start from no user.
        await(service->signOut());
    }
}

TEST_F(AuthServiceTest, ABlankMirrorAddressIsIgnored)
{
    // Google answers 404, so no real mirror is ever made and only the merged field below exists.
    google.serve(QStringLiteral("gone.jpg"), 404, {});
    const QString photo = google.url(QStringLiteral("/files/gone.jpg")).toString();
    const cloud::User user = signIn(account(QStringLiteral("blank"), photo));
    cloud::FieldMap blank;
    // A mirror address made only of spaces must count as absent, so the avatar falls back to
    // Google's address.
    blank.emplace(QStringLiteral("photoMirrorUrl"), QStringLiteral("   "));
    await(firestore->merge(kUsers + user.uid, blank));
    EXPECT_EQ(await(service->getAvatarUrl()), std::optional<QString>(photo));
}

TEST_F(AuthServiceTest, AChangedGooglePhotoKeepsTheEarlierMirror)
{
    google.serve(QStringLiteral("old.jpg"), 200, jpeg("old photo"));
    google.serve(QStringLiteral("new.jpg"), 200, jpeg("new photo"));
    const cloud::User user = signIn(account(QStringLiteral("kay"), google.url(QStringLiteral("/files/old.jpg")).toString()));
    const QString mirror = userDoc(user.uid).value(QStringLiteral("photoMirrorUrl")).toString();
    await(service->signOut());
    // The number of requests the fake has served so far; the second sign-in must add none.
    const int fetched = google.servedRequests;

    // The same sub gives the same uid. Because a mirror already exists, the new Google photo is
    // not fetched, and the mirror keeps the old bytes.
    const cloud::User again = signIn(account(QStringLiteral("kay"), google.url(QStringLiteral("/files/new.jpg")).toString()));
    ASSERT_EQ(again.uid, user.uid);
    EXPECT_EQ(google.servedRequests, fetched); // the new photo is never downloaded
    EXPECT_EQ(userDoc(user.uid).value(QStringLiteral("photoMirrorUrl")).toString(), mirror);
    EXPECT_EQ(fetch(mirror), jpeg("old photo"));
    EXPECT_EQ(await(service->getAvatarUrl()), std::optional<QString>(mirror));
}

TEST_F(AuthServiceTest, FirebaseRefusingTheCredentialIsAnAuthErrorShownByItsMessage)
{
    auto attempt = service->signInWithGoogle();
    chooseInBrowser(account(QString())); // an id token without a subject
    try {
        await(std::move(attempt));
        FAIL() << "the sign-in succeeded";
    } catch (const signin::FirebaseAuthError &error) {
        // A FirebaseAuthError is shown by its own message, without the "Exception:" prefix that
        // plain exceptions get.
        const auto shown = signin::LoginPageState::errorTextFor(std::current_exception());
        EXPECT_EQ(shown.value_or(QString()), error.message());
        EXPECT_FALSE(shown.value_or(QString()).startsWith(QStringLiteral("Exception:")));
    }
    // A refused credential leaves nobody signed in.
    EXPECT_FALSE(service->currentUser());
}

TEST_F(AuthServiceTest, AProfileWriteThatFailedAtSignInIsWrittenAtTheNextStart)
{
    // Firestore hears someone else's token: the rules refuse the profile write.
    cloud::StaticTokenSource stranger(test::emulatorIdToken(QStringLiteral("someone-else")));
    // Firestore is given a token for a different uid, while Firebase Authentication itself still
    // signs pat in.
    tokens().target = &stranger;
    test::LogCapture log;
    // signIn rethrows the CloudError from the refused write. The user nevertheless stays signed
    // in, and exactly one log line names the uid.
    EXPECT_THROW(signIn(account(QStringLiteral("pat"))), cloud::CloudError);
    ASSERT_TRUE(service->currentUser()) << "Firebase Authentication has signed the user in";
    const QString uid = service->currentUser()->uid;
    EXPECT_EQ(log.lines("nolv.signin").filter(QStringLiteral("[auth] could not write the profile document of ") + uid).size(), 1)
        << log.lines("nolv.signin").join(u'\n').toStdString();

    makeService(/*initialize=*/false); // the next run, with the same kept sign-in
    QStringList written;
    // Collects the uids announced by pendingProfileWritten. It is connected before initialize so
    // that the signal cannot be missed.
    QObject::connect(service.get(), &signin::AuthService::pendingProfileWritten, service.get(), [&](const QString &id) { written << id; });
    await(auth->initialize());
    ASSERT_TRUE(test::waitUntil([&] { return !written.isEmpty(); }));
    EXPECT_EQ(written, QStringList{uid});
    const cloud::Document doc = userDoc(uid);
    ASSERT_TRUE(doc.exists);
    EXPECT_EQ(doc.value(QStringLiteral("email")).toString(), QStringLiteral("pat@example.com"));

    makeService(/*initialize=*/false); // and the run after that has nothing left to write
    await(auth->initialize());
    // The log has been captured across all runs, and the line about a leftover write appears only
    // once. So the third run found nothing pending.
    EXPECT_EQ(log.lines("nolv.signin").filter(QStringLiteral("left from the last sign-in")).size(), 1);
}

TEST_F(AuthServiceTest, SignOutEndsTheSessionAndAvatarLookupHasNoUser)
{
    signIn(account(QStringLiteral("out")));
    await(service->signOut());
    EXPECT_FALSE(service->currentUser());
    // With no user signed in, the avatar lookup resolves to nullopt rather than throwing.
    EXPECT_EQ(await(service->getAvatarUrl()), std::nullopt);
}

} // namespace
