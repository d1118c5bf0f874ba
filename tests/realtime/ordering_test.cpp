// Reading the service's events: binding items to segments by the order of commits, releasing
// finals in slot order with their spans, and what happens to segments that never get text.
#include "qt_printers.h"
#include "realtime/inbound_events.h"
#include "realtime/segment_ledger.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <nlohmann/json.hpp>

#include <tuple>
#include <vector>

using namespace nolv::realtime;

namespace {

using Final = std::tuple<qint64, qint64, QString>;

// Fixture that drives one SegmentLedger through one InboundEvents. Every callback of both objects
// records into the fields below, so a test can check what was logged, released and reported. The
// events' clock reads the `now` field, which tests move by hand.
class Ordering : public ::testing::Test
{
protected:
    // Read by the events' clock and passed to markSent; tests assign it directly to make time
    // pass.
    qint64 now = 0;
    // Each (start ms, end ms, text) the ledger's final callback releases, in the order released.
    std::vector<Final> finals;
    // Log lines from the ledger and from the events land in the same list, interleaved in the
    // order they were emitted.
    QStringList lines, partials, errors;
    // Counts the session callback; after one session.created and one session.updated the session
    // test expects 2.
    int sessionEvents = 0;
    // The first callback receives log lines, the second receives released finals.
    SegmentLedger ledger{SegmentLedger::Callbacks{
        [this](const QString &line) { lines << line; },
        [this](qint64 s, qint64 e, const QString &t) { finals.emplace_back(s, e, t); },
    }};
    // Declared after `ledger` so that, by member declaration order, the ledger is constructed
    // before the events object that takes it by reference.
    InboundEvents events{ledger,
                         InboundEvents::Callbacks{
                             [this](const QString &line) { lines << line; },
                             [this] { ++sessionEvents; },
                             [this](const QString &delta) { partials << delta; },
                             [this](const QString &error) { errors << error; },
                         },
                         [this] { return now; }};

    // Feeds one JSON string to the events as a text frame.
    void frame(const std::string &json) { events.handleTextFrame(QString::fromStdString(json)); }
    void created(const std::string &id, const std::string &type = "conversation.item.created")
    {
        // The id is pasted into the JSON without escaping, so test ids must not contain quotes or
        // backslashes. The `type` parameter sends the same nested "item":{"id":…} shape under
        // other event names.
        frame(R"({"type":")" + type + R"(","item":{"id":")" + id + R"(","type":"message"}})");
    }
    void completed(const std::string &id, const std::string &text)
    {
        // Unlike `created`, a completion names its item in the top-level item_id member.
        frame(R"({"type":"conversation.item.input_audio_transcription.completed","item_id":")" + id
              + R"(","transcript":")" + text + R"("})");
    }
    // Three segments, each appended and committed: 0 @0 (+500), 1 @500 (+700), 2 @1200 (+1800).
    void threeSegments()
    {
        // The ends follow as 0+500=500, 500+700=1200 and 1200+1800=3000, which are the end values
        // the tests expect in their finals.
        ledger.registerSegment(0, 0, 500);
        ledger.registerSegment(1, 500, 700);
        ledger.registerSegment(2, 1200, 1800);
        // Items bind by the order of commits, so all three segments must be sent before any item
        // is created.
        for (qint64 slot = 0; slot < 3; ++slot)
            ledger.markSent(slot, now);
    }
};

} // namespace

TEST_F(Ordering, FinalsLeaveInSlotOrderWithTheirOwnSpans)
{
    threeSegments();
    created("a");
    created("b");
    created("c");
    // Each bind logs one line, so index 2 is the third bind, c's.
    EXPECT_EQ(lines.value(0), QStringLiteral("[bind] item_id=a → slot=0 (@0ms)"));
    EXPECT_EQ(lines.value(2), QStringLiteral("[bind] item_id=c → slot=2 (@1200ms)"));

    // c and b get text first, but they are held because slot 0 still has none.
    completed("c", "third");
    completed("b", "second");
    EXPECT_TRUE(finals.empty()); // slot 0 has no text yet
    completed("a", "first");
    // Each final keeps its own segment's span and gets "\n" appended to its transcript.
    const std::vector<Final> expected{{0, 500, "first\n"}, {500, 1200, "second\n"}, {1200, 3000, "third\n"}};
    EXPECT_EQ(finals, expected);
    // After release, no pending segment or item mapping is left.
    EXPECT_TRUE(ledger.pending().empty());
    EXPECT_TRUE(ledger.segmentsByItemId().isEmpty());
}

TEST_F(Ordering, CompletionWithoutBindingGoesToTheOldestSegmentWithoutText)
{
    threeSegments();
    created("a");
    // "never-bound" has no mapping, so it fills slot 0, the oldest segment without text, even
    // though a is bound there.
    completed("never-bound", "one");
    EXPECT_TRUE(lines.contains(QStringLiteral("[warn] completed without bind → assigning to slot=0")));
    EXPECT_EQ(finals, (std::vector<Final>{{0, 500, "one\n"}}));
    // No item id at all: the next one without text.
    frame(R"({"type":"conversation.item.input_audio_transcription.completed","transcript":"two"})");
    EXPECT_EQ(finals.back(), (Final{500, 1200, "two\n"}));
    // x takes slot 2, the last segment without text. y then finds no segment, warns, and releases
    // nothing, so the finals stay at three.
    completed("x", "three");
    completed("y", "four");
    EXPECT_TRUE(lines.contains(QStringLiteral("[warn] completion but no segment available to assign")));
    EXPECT_EQ(finals.size(), 3u);
}

TEST_F(Ordering, ItemsBindOnceUnderEitherEventName)
{
    threeSegments();
    // Both "added" and "created" bind, a repeat of an already bound id does not rebind, and "done"
    // never binds.
    created("a", "conversation.item.added");
    created("a", "conversation.item.created"); // the same item announced again
    created("a", "conversation.item.done");    // not a binding event
    created("b", "conversation.item.done");
    EXPECT_EQ(ledger.segmentsByItemId().size(), 1);
    EXPECT_EQ(ledger.segmentsByItemId().value(QStringLiteral("a")), 0);
    // Has no item object at all, only a top-level item_id.
    frame(R"({"type":"conversation.item.created","item_id":"b"})"); // item_id wins over item.id
    EXPECT_EQ(ledger.segmentsByItemId().value(QStringLiteral("b")), 1);
    frame(R"({"type":"conversation.item.created"})"); // no id: nothing
    created("c");
    created("d"); // every commit is answered: a further part of the segment answered last
    // The map now holds four items for three segments, with c and d both on slot 2.
    EXPECT_EQ(ledger.segmentsByItemId().value(QStringLiteral("d")), 2);
}

TEST_F(Ordering, AnItemNoSegmentCanTakeWaitsForTheNextOne)
{
    ledger.registerSegment(0, 0, 500);
    ledger.markSent(0, now);
    created("a");
    completed("a", "first");
    // Slot 0 was released by a's final, and no other segment has been sent.
    created("b"); // slot 0 is released and nothing else was sent yet
    EXPECT_EQ(lines.last(), QStringLiteral("[bind][warn] no local segment to bind for item_id=b"));
    completed("b", "second"); // its text may come before its segment is sent
    // Sending slot 1 lets the waiting item b take it, and b's held text leaves at once with slot
    // 1's span.
    ledger.registerSegment(1, 500, 700);
    ledger.markSent(1, now);
    EXPECT_EQ(finals, (std::vector<Final>{{0, 500, "first\n"}, {500, 1200, "second\n"}}));
}

// Scripts of what the client sends and what the service answers, in wire order:
// "S<n>" the client appends and commits segment n; "I<x>" the service commits item x;
// "E" it answers a commit with input_audio_buffer_commit_empty. Afterwards every item
// completes with its own name as the transcript.
TEST_F(Ordering, ItemsFollowTheOrderOfCommits)
{
    // `finals` is what is released once every item has completed and releaseAllCompleted has run;
    // `errors` is how many error callbacks fired.
    struct Case
    {
        const char *what;
        const char *script;
        std::vector<Final> finals;
        int errors;
    };
    // For example, in "S0 E S1 Ib S2 Ic" the empty answer follows no item, so slot 0 is counted as
    // unheard: one error is reported and slot 0 releases no final.
    const Case cases[] = {
        {"one item per commit", "S0 Ia S1 Ib S2 Ic", {{0, 500, "a\n"}, {500, 1200, "b\n"}, {1200, 3000, "c\n"}}, 0},
        {"the service commits segment 1 itself and the client's commit finds nothing",
         "S0 Ia S1 Ib E S2 Ic", {{0, 500, "a\n"}, {500, 1200, "b\n"}, {1200, 3000, "c\n"}}, 0},
        {"the service splits segment 1 into two items", "S0 Ia S1 Ib Ix S2 Ic",
         {{0, 500, "a\n"}, {500, 1200, "b x\n"}, {1200, 3000, "c\n"}}, 0},
        {"the service commits segment 0 itself while segment 1 is on its way", "S0 S1 Ia E Ib S2 Ic",
         {{0, 500, "a\n"}, {500, 1200, "b\n"}, {1200, 3000, "c\n"}}, 0},
        {"after an empty answer no item joins that segment", "S0 Ia E Ix S1 Ib S2 Ic",
         {{0, 500, "a\n"}, {500, 1200, "x b\n"}, {1200, 3000, "c\n"}}, 0},
        {"a split seen after the next commit went out heals at that segment", "S0 S1 Ia Ix Ib S2 Ic",
         {{0, 500, "a\n"}, {500, 1200, "x b\n"}, {1200, 3000, "c\n"}}, 0},
        {"an empty answer that follows no item means the service got no audio", "S0 E S1 Ib S2 Ic",
         {{500, 1200, "b\n"}, {1200, 3000, "c\n"}}, 1},
        {"so does a second empty answer in a row", "S0 Ia E S1 E S2 Ic", {{0, 500, "a\n"}, {1200, 3000, "c\n"}}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty ledger and re-registers the same three unsent segments.
        ledger.clear();
        finals.clear();
        errors.clear();
        ledger.registerSegment(0, 0, 500);
        ledger.registerSegment(1, 500, 700);
        ledger.registerSegment(2, 1200, 1800);
        std::vector<std::string> items;
        for (const QString &step : QString::fromLatin1(c.script).split(QLatin1Char(' '))) {
            if (step.startsWith(QLatin1Char('S'))) {
                // The slot number is the digits after "S".
                ledger.markSent(step.mid(1).toLongLong(), now);
            } else if (step.startsWith(QLatin1Char('I'))) {
                items.push_back(step.mid(1).toStdString());
                // A commit acknowledgement that carries item_id is what binds the item.
                frame(R"({"type":"input_audio_buffer.committed","previous_item_id":null,"item_id":")" + items.back() + R"("})");
                created(items.back(), "conversation.item.added"); // the second announcement changes nothing
            } else {
                frame(R"({"type":"error","error":{"type":"invalid_request_error","code":"input_audio_buffer_commit_empty"}})");
            }
        }
        // Completions come only after the whole script, so binding is decided by wire order alone.
        for (const std::string &item : items)
            completed(item, item);
        // Releases finals still held behind segments that never got text, such as slot 1 in the
        // last case.
        ledger.releaseAllCompleted();
        EXPECT_EQ(finals, c.finals);
        EXPECT_EQ(errors.size(), c.errors);
    }
}

TEST_F(Ordering, DeltasPassOnWhetherOrNotTheirItemIsBound)
{
    frame(R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"zz","delta":"hel"})");
    frame(R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"zz","delta":""})");
    frame(R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"zz"})");
    frame(R"({"type":"conversation.item.input_audio_transcription.delta","delta":"lo"})");
    EXPECT_EQ(partials, (QStringList{QStringLiteral("hel"), QStringLiteral("lo")}));
    // The trace line is "[tran] ", the event type, " => ", then the raw frame.
    EXPECT_EQ(lines.first(),
              QStringLiteral(R"([tran] conversation.item.input_audio_transcription.delta => {"type":"conversation.item.input_audio_transcription.delta","item_id":"zz","delta":"hel"})"));
}

TEST_F(Ordering, SessionAckAndErrorEventsAreLoggedAsReceived)
{
    frame(R"({"type":"session.created","session":{"id":"s1"}})");
    frame(R"({"type":"session.updated","session":{"id":"s1"}})");
    // A commit acknowledgement is logged as [ack] and also tries to bind. With no sent segment it
    // warns instead.
    frame(R"({"type":"input_audio_buffer.committed","item_id":"a","previous_item_id":null})");
    // Produces no log line at all.
    frame(R"({"type":"rate_limits.updated","rate_limits":[]})");
    EXPECT_EQ(sessionEvents, 2);
    EXPECT_EQ(lines, (QStringList{QStringLiteral(R"([sess] {"type":"session.created","session":{"id":"s1"}})"),
                                  QStringLiteral(R"([sess] {"type":"session.updated","session":{"id":"s1"}})"),
                                  QStringLiteral(R"([ack] {"type":"input_audio_buffer.committed","item_id":"a","previous_item_id":null})"),
                                  QStringLiteral("[bind][warn] no local segment to bind for item_id=a")}));
    lines.clear();

    // An error frame logs the raw frame, then a readable form of its nested error object; without
    // that object (next frame) the whole frame is rendered.
    frame(R"({"type":"error","error":{"type":"invalid_request_error","code":"invalid_value","message":"too small"}})");
    frame(R"({"type":"error","event_id":"e2"})");
    EXPECT_EQ(lines, (QStringList{
                         QStringLiteral(R"([wire← error] {"type":"error","error":{"type":"invalid_request_error","code":"invalid_value","message":"too small"}})"),
                         QStringLiteral("[error] {type: invalid_request_error, code: invalid_value, message: too small}"),
                         QStringLiteral(R"([wire← error] {"type":"error","event_id":"e2"})"),
                         QStringLiteral("[error] {type: error, event_id: e2}"),
                     }));
    // The error callback always gets the whole frame rendered, nested object included.
    EXPECT_EQ(errors, (QStringList{
                          QStringLiteral("{type: error, error: {type: invalid_request_error, code: invalid_value, message: too small}}"),
                          QStringLiteral("{type: error, event_id: e2}"),
                      }));
}

TEST_F(Ordering, FramesThatAreNotJsonObjectsAreIgnoredWithOneWarning)
{
    threeSegments();
    // 100000 levels of nested arrays must still end as one "not an object" warning rather than a
    // failure inside parsing.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    for (const std::string &junk : {std::string("not json"), std::string("[1,2]"), std::string("42"), std::string(""),
                                    std::string(R"({"type":)"), deep}) {
        lines.clear();
        frame(junk);
        EXPECT_EQ(lines.size(), 1) << junk.substr(0, 20);
        EXPECT_TRUE(lines.value(0).startsWith(QStringLiteral("[warn] ignored a frame that is not a JSON object")));
    }
    // Members of the wrong kind count as absent.
    lines.clear();
    // A numeric type; a numeric item_id beside a string item; a null item_id with an array
    // transcript. None of these binds or releases anything.
    frame(R"({"type":7,"item_id":"a"})");
    frame(R"({"type":"conversation.item.created","item_id":5,"item":"x"})");
    frame(R"({"type":"conversation.item.input_audio_transcription.completed","item_id":null,"transcript":["x"]})");
    EXPECT_TRUE(ledger.segmentsByItemId().isEmpty());
    EXPECT_TRUE(finals.empty());

    // A binary frame is read as UTF-8 with malformed bytes replaced.
    events.handleBinaryFrame(QByteArray(R"({"type":"conversation.item.input_audio_transcription.completed","transcript":"caf)")
                             + char(0xff) + QByteArray(R"("})"));
    // Without an item id the completion goes to slot 0, and 0xff becomes U+FFFD.
    EXPECT_EQ(finals, (std::vector<Final>{{0, 500, QStringLiteral("caf\uFFFD\n")}}));
}

TEST_F(Ordering, EmptyCompletionOfABoundItemReleasesItsSegmentWithoutARow)
{
    threeSegments();
    created("a");
    created("b");
    completed("b", "second");
    // a's empty text releases slot 0 without a final, which lets the already completed slot 1
    // leave.
    completed("a", "");
    EXPECT_EQ(finals, (std::vector<Final>{{500, 1200, "second\n"}}));
    // Unbound and empty: nobody can tell whose it is, so nothing changes.
    completed("zz", "");
    // Slot 2 is still pending, and it still has no text.
    EXPECT_EQ(ledger.pending().size(), 1u);
    EXPECT_FALSE(ledger.pending().front().text.has_value());
}

TEST_F(Ordering, OvertakenSegmentIsGivenUpAfterTheBound)
{
    constexpr qint64 bound = 4000;
    threeSegments();
    created("a");
    created("b");
    created("c");
    now = 100;
    // c overtakes slots 0 and 1 at 100, so the deadline is 100 + 4000 = 4100.
    completed("c", "third");
    EXPECT_EQ(ledger.nextStaleDeadline(bound), 4100);
    now = 4099;
    // One millisecond before the deadline nothing is given up.
    ledger.releaseStale(now, bound);
    EXPECT_TRUE(finals.empty());
    now = 4100;
    // At exactly the deadline the overtaken slots are given up.
    ledger.releaseStale(now, bound);
    // Slots 0 and 1 were both overtaken at 100: both are given up, then slot 2 leaves.
    EXPECT_EQ(finals, (std::vector<Final>{{1200, 3000, "third\n"}}));
    EXPECT_TRUE(lines.contains(QStringLiteral("[warn] no transcript for slot=0 after 4000ms → released without text")));
    EXPECT_TRUE(lines.contains(QStringLiteral("[warn] no transcript for slot=1 after 4000ms → released without text")));

    // A late completion for a given-up item is not pinned on another segment.
    ledger.registerSegment(3, 3000, 1000);
    ledger.markSent(3, now);
    lines.clear();
    completed("a", "late");
    EXPECT_EQ(lines.last(), QStringLiteral("[warn] completion for released item_id=a ignored"));
    EXPECT_EQ(finals.size(), 1u);
    // Slot 3 is now the only pending segment, and it is still without text.
    EXPECT_FALSE(ledger.pending().front().text.has_value());
}

TEST_F(Ordering, SegmentNeverSentNeitherBindsNorHoldsBack)
{
    ledger.registerSegment(0, 0, 500);
    ledger.registerSegment(1, 500, 700);
    ledger.registerSegment(2, 1200, 1800);
    ledger.markSent(0, now);
    // An unsent slot 1 is skipped both by binding (c lands on 2) and by release order (slot 2
    // leaves right after slot 0).
    ledger.markUnsent(1, 0);
    ledger.markSent(2, now);
    created("a");
    created("c");
    EXPECT_EQ(ledger.segmentsByItemId().value(QStringLiteral("c")), 2);
    completed("c", "third");
    EXPECT_TRUE(finals.empty());
    completed("a", "first");
    EXPECT_EQ(finals, (std::vector<Final>{{0, 500, "first\n"}, {1200, 3000, "third\n"}}));
}

TEST_F(Ordering, AtTheEndEveryCompletedSegmentIsReleased)
{
    threeSegments();
    created("a");
    created("b");
    created("c");
    completed("c", "third");
    // Not settled while segments are still pending, even if some have text.
    EXPECT_FALSE(ledger.allSettled());
    // Gives up text-less slots 0 and 1 without finals and releases slot 2's text.
    ledger.releaseAllCompleted();
    EXPECT_EQ(finals, (std::vector<Final>{{1200, 3000, "third\n"}}));
    EXPECT_TRUE(ledger.pending().empty());
    EXPECT_TRUE(ledger.segmentsByItemId().isEmpty());
    EXPECT_TRUE(ledger.allSettled());
}
