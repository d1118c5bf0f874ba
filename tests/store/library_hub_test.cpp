// The library of the signed-in user: opened at sign-in, closed (file and pending writes kept)
// at sign-out or a change of user, its companion made after the opening and gone before the
// closing, and a library that cannot be opened.
#include "store/library_hub.h"

#include "store/database.h"

#include "store_fixture.h"

using namespace nolv;
using namespace nolv::store;
using namespace nolv::test;

namespace {

// Records what happens to it, in order, in `events`.
class Companion : public QObject
{
public:
    Companion(QStringList &events, const QString &uid) : m_events(events), m_uid(uid) { m_events << QStringLiteral("companion of ") + uid; }
    ~Companion() override { m_events << QStringLiteral("companion gone: ") + m_uid; }

private:
    QStringList &m_events;
    QString m_uid;
};

class Hub : public LibraryTest
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        hub = std::make_unique<LibraryHub>(LibraryHub::Options{dir.path(), Library::Mode::Cloud, [this] { return now; }});
        QObject::connect(hub.get(), &LibraryHub::opened, hub.get(), [this](Library *library) { events << QStringLiteral("opened ") + library->uid(); });
        QObject::connect(hub.get(), &LibraryHub::closing, hub.get(), [this](Library *library) { events << QStringLiteral("closing ") + library->uid(); });
        QObject::connect(hub.get(), &LibraryHub::currentChanged, hub.get(), [this] { events << QStringLiteral("current changed"); });
        hub->setCompanion([this](Library &library) { return std::make_unique<Companion>(events, library.uid()); });
    }

    QStringList events; // outlives the hub, whose companion writes into it when it goes
    std::unique_ptr<LibraryHub> hub;
};

} // namespace

TEST_F(Hub, FollowsTheSignedInUserAndKeepsEachFileWithItsPendingWrites)
{
    EXPECT_EQ(hub->current(), nullptr);
    hub->follow(QStringLiteral("alice"));
    ASSERT_NE(hub->current(), nullptr);
    EXPECT_EQ(hub->current()->uid(), QStringLiteral("alice"));
    EXPECT_EQ(hub->libraryOf(QStringLiteral("alice")), hub->current());
    EXPECT_EQ(hub->libraryOf(QStringLiteral("bob")), nullptr);
    EXPECT_EQ(events, (QStringList{QStringLiteral("opened alice"), QStringLiteral("companion of alice"), QStringLiteral("current changed")}));
    hub->current()->write({cloud::model::newTranscriptCreate(QStringLiteral("alice"), QStringLiteral("t1"), {QStringLiteral("en"), {}, {{0, 1, QStringLiteral("x"), {}}}, {}, {}})});

    // The same user again (a repeated auth event) changes nothing.
    events.clear();
    Library *alice = hub->current();
    hub->follow(QStringLiteral("alice"));
    EXPECT_EQ(hub->current(), alice);
    EXPECT_TRUE(events.isEmpty());

    // Another user without a sign-out between: Alice's library closes first.
    hub->follow(QStringLiteral("bob"));
    EXPECT_EQ(events, (QStringList{QStringLiteral("companion gone: alice"), QStringLiteral("closing alice"), QStringLiteral("opened bob"),
                                   QStringLiteral("companion of bob"), QStringLiteral("current changed")}));
    EXPECT_TRUE(hub->current()->summaries().isEmpty());

    events.clear();
    hub->follow(std::nullopt);
    EXPECT_EQ(hub->current(), nullptr);
    EXPECT_EQ(events, (QStringList{QStringLiteral("companion gone: bob"), QStringLiteral("closing bob"), QStringLiteral("current changed")}));

    // Alice's next sign-in finds her transcript and its create still waiting for the cloud.
    hub->follow(QStringLiteral("alice"));
    EXPECT_EQ(hub->current()->summaries().size(), 1);
    EXPECT_EQ(hub->current()->pendingCount(), 1);
}

TEST_F(Hub, ALibraryThatCannotBeOpenedLeavesNoneAndSaysWhy)
{
    {
        const auto db = Database::open(Library::filePath(dir.path(), QStringLiteral("alice")));
        db->run("PRAGMA user_version = 99");
    }
    hub->follow(QStringLiteral("alice"));
    EXPECT_EQ(hub->current(), nullptr);
    EXPECT_TRUE(hub->openError().contains(QStringLiteral("newer version of nolv"))) << hub->openError().toStdString();
    EXPECT_TRUE(events.isEmpty());

    hub->follow(QStringLiteral("bob"));
    EXPECT_NE(hub->current(), nullptr);
    EXPECT_TRUE(hub->openError().isEmpty());
}
