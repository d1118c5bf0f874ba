/*
 * Owns a libpulse threaded main loop. The constructor creates, names and starts its thread, and
 * the destructor stops and frees it. Lock takes the loop's lock only when it is called from some
 * other thread.
 */
#include "capture/pulse/threaded_loop.h"

#include "core/exception.h"

namespace nolv::capture::pulse {

ThreadedLoop::ThreadedLoop()
    : m_loop(pa_threaded_mainloop_new())
{
    if (!m_loop)
        throw Exception(QStringLiteral("Cannot create the audio thread"));
    pa_threaded_mainloop_set_name(m_loop, "nolv-audio");
    // A loop that fails to start is freed here, because the destructor never runs when a
    // constructor throws.
    if (pa_threaded_mainloop_start(m_loop) < 0) {
        pa_threaded_mainloop_free(m_loop);
        throw Exception(QStringLiteral("Cannot start the audio thread"));
    }
}

ThreadedLoop::~ThreadedLoop()
{
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
}

pa_mainloop_api *ThreadedLoop::api() const
{
    return pa_threaded_mainloop_get_api(m_loop);
}

bool ThreadedLoop::inLoopThread() const
{
    return pa_threaded_mainloop_in_thread(m_loop) != 0;
}

ThreadedLoop::Lock::Lock(const ThreadedLoop &loop)
    // libpulse's callbacks already run locked, and its lock may not be taken on its own thread.
    : m_loop(loop.inLoopThread() ? nullptr : loop.m_loop)
{
    if (m_loop)
        pa_threaded_mainloop_lock(m_loop);
}

ThreadedLoop::Lock::~Lock()
{
    if (m_loop)
        pa_threaded_mainloop_unlock(m_loop);
}

} // namespace nolv::capture::pulse
