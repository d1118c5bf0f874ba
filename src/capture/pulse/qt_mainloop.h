#pragma once

#include <pulse/mainloop-api.h>

namespace nolv::capture::pulse {

// libpulse's main loop interface served by the Qt event loop of the calling thread, so that
// every libpulse callback runs on that thread, between other events, without locks.
class QtMainloop
{
public:
    QtMainloop();
    ~QtMainloop();
    QtMainloop(const QtMainloop &) = delete;
    QtMainloop &operator=(const QtMainloop &) = delete;

    pa_mainloop_api *api() { return &m_api; }

private:
    pa_mainloop_api m_api;
};

} // namespace nolv::capture::pulse
