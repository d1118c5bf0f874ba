#pragma once

#include <QString>

namespace nolv::captions {

// Whether the desktop keeps a window above the others when the window asks for it.
struct StayOnTopSupport
{
    bool available = true;
    QString reason; // why not, for the log; empty when available
};

// Asks the running window system. On X11 the window manager announces the "above" state it
// honours in the root window's _NET_SUPPORTED list (none without a window manager). A Wayland
// client cannot place itself above others: only the compositor can, through protocols Qt 6.4
// does not speak. Other platforms (offscreen) count as available: nothing to tell there.
StayOnTopSupport stayOnTopSupport();

} // namespace nolv::captions
