/*
 * Implements pa_mainloop_api on the Qt event loop, so libpulse's io, time and deferred events are
 * served by QSocketNotifier and QTimer in the thread that owns these objects. Each event struct is
 * a QObject that holds libpulse's callback and userdata. The free functions mark the event dead,
 * stop its notifiers or timer, call its destroy callback and schedule deletion, and every firing
 * path checks dead first. QtMainloop fills the api table with these functions in the order its
 * fields are declared.
 */
#include "capture/pulse/qt_mainloop.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <pulse/rtclock.h>
#include <pulse/timeval.h>

#include <chrono>

// libpulse may free an event from inside its own callback; events are therefore QObjects
// deleted later, after control is back in the event loop, and marked dead at once.

struct pa_io_event : QObject
{
    pa_mainloop_api *api = nullptr;
    int fd = -1;
    pa_io_event_cb_t callback = nullptr;
    pa_io_event_destroy_cb_t destroyCallback = nullptr;
    void *userdata = nullptr;
    QSocketNotifier *reader = nullptr;
    QSocketNotifier *writer = nullptr;
    bool dead = false;

    // Read and write notifiers are toggled separately, so asking for input alone keeps the writer
    // silent.
    void enable(pa_io_event_flags_t events)
    {
        reader->setEnabled(events & PA_IO_EVENT_INPUT);
        writer->setEnabled(events & PA_IO_EVENT_OUTPUT);
    }
    void fire(pa_io_event_flags_t flags)
    {
        if (!dead)
            callback(api, this, fd, flags, userdata);
    }
};

struct pa_time_event : QObject
{
    pa_mainloop_api *api = nullptr;
    pa_time_event_cb_t callback = nullptr;
    pa_time_event_destroy_cb_t destroyCallback = nullptr;
    void *userdata = nullptr;
    QTimer timer;
    struct timeval when {};
    bool dead = false;

    // A null time only disarms the timer.
    void arm(const struct timeval *tv)
    {
        timer.stop();
        if (!tv)
            return;
        // Stored as given, so the callback receives the same timeval that was armed.
        when = *tv;
        // libpulse marks times of its monotonic clock with bit 30 of tv_usec; other times
        // are wall-clock times.
        constexpr long rtclockFlag = 1L << 30;
        pa_usec_t target;
        pa_usec_t now;
        if (tv->tv_usec & rtclockFlag) {
            // The flag bit is masked off before the value is used as microseconds: tv_sec 12 and
            // tv_usec 500000 with the flag set give a target of 12,500,000 µs on the monotonic
            // clock.
            target = pa_usec_t(tv->tv_sec) * PA_USEC_PER_SEC + pa_usec_t(tv->tv_usec & ~rtclockFlag);
            now = pa_rtclock_now();
        } else {
            target = pa_timeval_load(tv);
            struct timeval wall;
            now = pa_timeval_load(pa_gettimeofday(&wall));
        }
        // Rounds up to whole milliseconds so the timer never fires early: 1,500 µs ahead gives 2
        // ms, and a time already past gives 0, which fires on the next pass.
        const auto delayMs = target > now ? int((target - now + 999) / 1000) : 0;
        timer.start(delayMs);
    }
};

struct pa_defer_event : QObject
{
    pa_mainloop_api *api = nullptr;
    pa_defer_event_cb_t callback = nullptr;
    pa_defer_event_destroy_cb_t destroyCallback = nullptr;
    void *userdata = nullptr;
    QTimer timer; // zero interval: runs once per pass of the event loop while enabled
    bool dead = false;
};

namespace nolv::capture::pulse {

namespace {

pa_io_event *ioNew(pa_mainloop_api *api, int fd, pa_io_event_flags_t events, pa_io_event_cb_t cb, void *userdata)
{
    auto e = new pa_io_event;
    e->api = api;
    e->fd = fd;
    e->callback = cb;
    e->userdata = userdata;
    // Both notifiers are children of the event, so deleting the event frees them too.
    e->reader = new QSocketNotifier(fd, QSocketNotifier::Read, e);
    e->writer = new QSocketNotifier(fd, QSocketNotifier::Write, e);
    QObject::connect(e->reader, &QSocketNotifier::activated, e, [e] { e->fire(PA_IO_EVENT_INPUT); });
    QObject::connect(e->writer, &QSocketNotifier::activated, e, [e] { e->fire(PA_IO_EVENT_OUTPUT); });
    e->enable(events);
    return e;
}

void ioEnable(pa_io_event *e, pa_io_event_flags_t events)
{
    if (!e->dead)
        e->enable(events);
}

void ioFree(pa_io_event *e)
{
    // Marked dead first, so an activation that is already queued does nothing.
    e->dead = true;
    e->reader->setEnabled(false);
    e->writer->setEnabled(false);
    // The destroy callback runs during the free, while the object itself lives on until the event
    // loop deletes it.
    if (e->destroyCallback)
        e->destroyCallback(e->api, e, e->userdata);
    e->deleteLater();
}

void ioSetDestroy(pa_io_event *e, pa_io_event_destroy_cb_t cb)
{
    e->destroyCallback = cb;
}

pa_time_event *timeNew(pa_mainloop_api *api, const struct timeval *tv, pa_time_event_cb_t cb, void *userdata)
{
    auto e = new pa_time_event;
    e->api = api;
    e->callback = cb;
    e->userdata = userdata;
    // A time event fires once per arming and fires again only after timeRestart.
    e->timer.setSingleShot(true);
    // A precise timer, so Qt does not shift the timeout to coalesce it with other timers.
    e->timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&e->timer, &QTimer::timeout, e, [e] {
        if (!e->dead)
            e->callback(e->api, e, &e->when, e->userdata);
    });
    e->arm(tv);
    return e;
}

void timeRestart(pa_time_event *e, const struct timeval *tv)
{
    if (!e->dead)
        e->arm(tv);
}

void timeFree(pa_time_event *e)
{
    e->dead = true;
    e->timer.stop();
    if (e->destroyCallback)
        e->destroyCallback(e->api, e, e->userdata);
    e->deleteLater();
}

void timeSetDestroy(pa_time_event *e, pa_time_event_destroy_cb_t cb)
{
    e->destroyCallback = cb;
}

pa_defer_event *deferNew(pa_mainloop_api *api, pa_defer_event_cb_t cb, void *userdata)
{
    auto e = new pa_defer_event;
    e->api = api;
    e->callback = cb;
    e->userdata = userdata;
    e->timer.setInterval(0);
    QObject::connect(&e->timer, &QTimer::timeout, e, [e] {
        if (!e->dead)
            e->callback(e->api, e, e->userdata);
    });
    // A defer event starts enabled and fires on every event-loop pass until deferEnable turns it
    // off.
    e->timer.start();
    return e;
}

void deferEnable(pa_defer_event *e, int enable)
{
    if (e->dead)
        return;
    if (enable)
        e->timer.start();
    else
        e->timer.stop();
}

void deferFree(pa_defer_event *e)
{
    e->dead = true;
    e->timer.stop();
    if (e->destroyCallback)
        e->destroyCallback(e->api, e, e->userdata);
    e->deleteLater();
}

void deferSetDestroy(pa_defer_event *e, pa_defer_event_destroy_cb_t cb)
{
    e->destroyCallback = cb;
}

void quit(pa_mainloop_api *, int)
{
    // The Qt event loop belongs to the application; libpulse never ends it.
}

} // namespace

// The api's userdata is this QtMainloop.
QtMainloop::QtMainloop()
    : m_api{
        this,
        ioNew,
        ioEnable,
        ioFree,
        ioSetDestroy,
        timeNew,
        timeRestart,
        timeFree,
        timeSetDestroy,
        deferNew,
        deferEnable,
        deferFree,
        deferSetDestroy,
        quit,
    }
{
}

QtMainloop::~QtMainloop() = default;

} // namespace nolv::capture::pulse
