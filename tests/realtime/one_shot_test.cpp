// The one-shot waits: a wait whose shot (or sender) is destroyed while it waits ends at once and
// never reads the destroyed object again (run under AddressSanitizer by scripts/sanitize.sh).
#include "support/await.h"

#include "realtime/one_shot.h"

#include <gtest/gtest.h>

using namespace nolv::realtime;
using namespace nolv::test;
using namespace std::chrono_literals;

namespace {

// Far longer than any test waits: a wait that ends did not end by its time-out.
constexpr auto kLong = 60s;

QCoro::Task<bool> waitForShot(OneShot *shot, std::chrono::milliseconds timeout)
{
    co_return co_await waitFor(shot, timeout);
}

QCoro::Task<bool> waitForCompletedSignal(OneShot *shot)
{
    co_return co_await waitForSignal(shot, &OneShot::completed, kLong);
}

} // namespace

TEST(OneShotWait, EndsWithTheShotOrItsTimeout)
{
    OneShot done;
    done.complete();
    EXPECT_TRUE(await(waitForShot(&done, kLong), 1s)); // completed before the wait

    OneShot later;
    QTimer::singleShot(20ms, &later, [&] { later.complete(true); });
    EXPECT_TRUE(await(waitForShot(&later, kLong), 5s));
    EXPECT_TRUE(later.failed());

    OneShot never;
    EXPECT_FALSE(await(waitForShot(&never, 30ms), 5s));
}

// The owner of the shot (a screen signed out during Start's waits) is destroyed mid-wait and
// the wait's time-out comes later: the shot must not be read once it is gone.
TEST(OneShotWait, AShotDestroyedDuringTheWaitIsNeverReadAgain)
{
    auto *gone = new OneShot;
    auto waiting = waitForShot(gone, 50ms);
    delete gone;
    EXPECT_FALSE(await(std::move(waiting), 5s));
}

// Nothing will complete a destroyed shot or emit from a destroyed sender: the wait ends at
// once instead of holding its coroutine until the time-out.
TEST(OneShotWait, EndsWhenItsShotOrSenderIsDestroyed)
{
    auto *shot = new OneShot;
    QTimer::singleShot(20ms, [shot] { delete shot; });
    EXPECT_FALSE(await(waitForShot(shot, kLong), 5s));

    auto *sender = new OneShot;
    QTimer::singleShot(20ms, [sender] { delete sender; });
    EXPECT_TRUE(await(waitForCompletedSignal(sender), 5s)); // a sender that is gone counts as "came"
}
