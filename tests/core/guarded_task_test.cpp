// startGuarded(): results and failures reach their callbacks only while the guarded object
// lives; failures nobody routed are logged, never lost.
#include "core/guarded_task.h"
#include "support/await.h"
#include "support/log_capture.h"

#include <QCoroSignal>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace nolv;
using test::waitUntil;

namespace {

// Lets a test decide when (and how) a task it started ends. QCoro resumes a signal's awaiter
// through the event loop: fire each trigger once and let the loop run before the next.
class Trigger : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void fired(int value);
};

// Waits for a single emission of the trigger. A negative value becomes a thrown Exception and any
// other value becomes the result, so one coroutine serves both the result callback and the failure
// callback.
QCoro::Task<int> valueOrFailure(Trigger *trigger)
{
    const int value = co_await qCoro(trigger, &Trigger::fired);
    if (value < 0)
        throw Exception(QStringLiteral("negative"));
    co_return value;
}

// Ends without ever suspending, so the task is already complete when startGuarded receives it.
QCoro::Task<> finishedAtOnce()
{
    co_return;
}

// Records what reached the callbacks. The calls field counts both kinds, so a test can tell that
// exactly one of them ran, or that none did.
struct Outcome
{
    std::optional<int> value;
    QString failure;
    int calls = 0;
};

// Both callbacks hold the Outcome by reference, so it must stay alive until the task ends or its
// guard is gone.
void start(QObject *guard, Trigger *trigger, Outcome &outcome)
{
    startGuarded(
        guard, valueOrFailure(trigger),
        [&outcome](int value) {
            outcome.value = value;
            ++outcome.calls;
        },
        [&outcome](const std::exception_ptr &error) {
            outcome.failure = describeException(error);
            ++outcome.calls;
        });
}

TEST(GuardedTask, ResultOrFailureReachesItsCallbackWhileTheGuardLives)
{
    QObject guard;
    Trigger trigger;
    Outcome succeeded, failed;
    start(&guard, &trigger, succeeded);
    // Still zero here, because the task stays suspended until the trigger fires.
    EXPECT_EQ(succeeded.calls, 0) << "startGuarded returns while the task waits";
    Q_EMIT trigger.fired(7);
    ASSERT_TRUE(waitUntil([&] { return succeeded.calls > 0; }));
    EXPECT_EQ(succeeded.value, 7);
    EXPECT_EQ(succeeded.calls, 1);

    Trigger second;
    start(&guard, &second, failed);
    Q_EMIT second.fired(-1);
    ASSERT_TRUE(waitUntil([&] { return failed.calls > 0; }));
    EXPECT_EQ(failed.value, std::nullopt);
    // The failure text is the exception's type name followed by its message.
    EXPECT_EQ(failed.failure, QStringLiteral("Exception: negative"));
    EXPECT_EQ(failed.calls, 1);

    bool done = false;
    startGuarded(&guard, finishedAtOnce(), [&done] { done = true; });
    // No waitUntil is needed: the callback runs before startGuarded returns.
    EXPECT_TRUE(done) << "a task that ended before it was handed over still reports";
}

TEST(GuardedTask, NothingRunsOnceTheGuardIsGone)
{
    Trigger first, second;
    Outcome succeeded, failed;
    bool ended = false;
    // Outlives the whole test, so the last task's callback does run and shows the earlier tasks
    // have had their turn.
    QObject witness;
    {
        QObject guard;
        start(&guard, &first, succeeded);
        start(&guard, &second, failed);
    }
    // The capture starts only after the guard is destroyed, so the empty log checked below shows
    // that failures on a dead guard are dropped, not logged as unrouted.
    test::LogCapture log;
    Q_EMIT first.fired(3);
    Q_EMIT second.fired(-1);
    // A later task on a live guard marks the moment the two before it have ended.
    Trigger last;
    startGuarded(&witness, valueOrFailure(&last), [&ended](int) { ended = true; });
    Q_EMIT last.fired(0);
    ASSERT_TRUE(waitUntil([&] { return ended; }));
    EXPECT_EQ(succeeded.calls, 0);
    EXPECT_EQ(failed.calls, 0);
    EXPECT_TRUE(log.lines("nolv.core").isEmpty());
}

TEST(GuardedTask, UnroutedAndCallbackFailuresAreLogged)
{
    test::LogCapture log;
    QObject guard;
    Trigger first, second;
    // No failure callback is given, so the exception from -1 has nowhere to go and must end up in
    // the log.
    startGuarded(&guard, valueOrFailure(&first), [](int) {});
    Q_EMIT first.fired(-1);
    // Waiting for the first line before starting the second task fixes the order of the two log
    // lines.
    ASSERT_TRUE(waitUntil([&] { return log.lines("nolv.core").size() == 1; }));
    // The handler itself throws, and the failure is logged with a different wording from a failing
    // task.
    startGuarded(&guard, valueOrFailure(&second), [](int) { throw std::runtime_error("handler broke"); });
    Q_EMIT second.fired(1);
    ASSERT_TRUE(waitUntil([&] { return log.lines("nolv.core").size() == 2; }));

    const QStringList lines = log.lines("nolv.core");
    ASSERT_EQ(lines.size(), 2) << lines.join(u'\n').toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("[core] a task started for QObject failed: Exception: negative"));
    EXPECT_EQ(lines[1], QStringLiteral("[core] a task's completion handler for QObject failed: handler broke"));
}

TEST(GuardedTask, LogFailureWritesItsPrefixAndTheFailure)
{
    test::LogCapture log;
    QObject guard;
    Trigger trigger;
    // logFailure builds the failure callback; its output is the given prefix, a space and the
    // described exception.
    startGuarded(&guard, valueOrFailure(&trigger), [](int) {}, logFailure(lcCore(), QStringLiteral("[core] probe failed:")));
    Q_EMIT trigger.fired(-5);
    ASSERT_TRUE(waitUntil([&] { return !log.lines("nolv.core").isEmpty(); }));
    EXPECT_EQ(log.lines("nolv.core"), QStringList{QStringLiteral("[core] probe failed: Exception: negative")});
}

} // namespace

#include "guarded_task_test.moc"
