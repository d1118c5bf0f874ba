#pragma once

#include <pulse/mainloop-api.h>
#include <pulse/thread-mainloop.h>

namespace nolv::capture::pulse {

// libpulse's own main loop on a thread of its own, so that the audio is read on time however
// busy the application's threads are. Every libpulse callback runs on that thread with the
// loop locked; any other thread must hold a Lock while it calls into libpulse or touches what
// those callbacks touch. Nothing waits under the lock for another thread.
class ThreadedLoop
{
public:
    // Starts the thread; throws nolv::Exception when it cannot.
    ThreadedLoop();
    // Stops and joins the thread; must not be called with the loop locked.
    ~ThreadedLoop();
    ThreadedLoop(const ThreadedLoop &) = delete;
    ThreadedLoop &operator=(const ThreadedLoop &) = delete;

    pa_mainloop_api *api() const;
    // True on the loop's own thread (inside a libpulse callback).
    bool inLoopThread() const;

    // Holds the loop's lock for its lifetime. Nested holders on one thread are fine; on the
    // loop's own thread, where the lock is already held, it does nothing.
    class Lock
    {
    public:
        explicit Lock(const ThreadedLoop &loop);
        ~Lock();
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;

    private:
        pa_threaded_mainloop *m_loop;
    };

private:
    pa_threaded_mainloop *m_loop = nullptr;
};

} // namespace nolv::capture::pulse
