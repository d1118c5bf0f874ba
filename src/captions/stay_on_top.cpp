/*
 * Answers whether the window system will keep a window above the others, going by the platform
 * name. Wayland never will. X11 will only when the window manager lists the above state in the
 * root window's _NET_SUPPORTED property. Any other platform counts as yes. The X11 check interns
 * both atoms, reads that property and scans it for the above atom. libxcb allocates its replies
 * with malloc, so they are held in unique_ptrs that release them with free.
 */
#include "captions/stay_on_top.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace nolv::captions {

namespace {

struct FreeReply
{
    void operator()(void *reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    // Passing 1 for only_if_exists means an atom that nobody has interned comes back as
    // XCB_ATOM_NONE instead of being created. A failed request also gives NONE.
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, uint16_t(strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

StayOnTopSupport x11Support()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return {false, QStringLiteral("no X11 connection")};
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_atom_t supported = atom(connection, "_NET_SUPPORTED");
    const xcb_atom_t above = atom(connection, "_NET_WM_STATE_ABOVE");
    if (!screen || supported == XCB_ATOM_NONE || above == XCB_ATOM_NONE)
        return {false, QStringLiteral("no window manager announces the \"above\" state")};
    // Offset 0 and length 4096 count 32-bit units, so at most 4096 atoms are read.
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, screen->root, supported, XCB_ATOM_ATOM, 0, 4096), nullptr));
    if (reply) {
        const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
        // The value length is in bytes, so dividing by the atom size gives the number of atoms.
        const int count = xcb_get_property_value_length(reply.get()) / int(sizeof(xcb_atom_t));
        for (int i = 0; i < count; ++i)
            if (atoms[i] == above)
                return {};
    }
    return {false, QStringLiteral("the window manager does not keep windows above others")};
}

} // namespace

StayOnTopSupport stayOnTopSupport()
{
    const QString platform = QGuiApplication::platformName();
    if (platform.startsWith(QLatin1String("wayland")))
        return {false, QStringLiteral("a Wayland window cannot keep itself above others")};
    if (platform == QLatin1String("xcb"))
        return x11Support();
    return {};
}

} // namespace nolv::captions
