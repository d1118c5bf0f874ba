"""Drives an application as a screen reader does: through its accessible objects on the AT-SPI
bus, found by role and name, activated by their actions.

Import only after DISPLAY and DBUS_SESSION_BUS_ADDRESS name the private session.
"""

import time

import pyatspi

from desktop import Failure, wait_until

# Qt 6.4 reports these roles for the controls the application uses.
BUTTON = ("push button", "toggle button", "push button menu")
CHECK_BOX = ("check box",)
COMBO_BOX = ("combo box",)
LIST = ("list", "list box", "table", "tree")
LIST_ITEM = ("list item", "table cell")
MENU_ITEM = ("menu item", "check menu item", "radio menu item")
TEXT = ("label", "static", "text", "paragraph", "heading", "status bar", "alert", "notification")
ENTRY = ("text", "entry", "password text")


def describe(acc):
    try:
        return f"{acc.getRoleName()} \u201c{acc.name}\u201d"
    except Exception:
        return "(gone)"


def _showing(acc):
    try:
        states = acc.getState()
        return states.contains(pyatspi.STATE_SHOWING) or states.contains(pyatspi.STATE_VISIBLE)
    except Exception:
        return False


def walk(acc, depth=0, limit=60):
    """Every object under `acc` (depth first), skipping ones that vanish while walking."""
    if depth > limit:
        return
    yield acc
    try:
        count = acc.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = acc.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            yield from walk(child, depth + 1, limit)


class App:
    """The running application named `name` on the accessibility bus."""

    def __init__(self, name, timeout=90):
        self.name = name
        self.root = wait_until(self._find_app, timeout, f"the application \u201c{name}\u201d on the accessibility bus")
        # Controls whose "Press" action did nothing and that needed a click on their extents.
        self.press_fallbacks = []

    def _find_app(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == self.name:
                return app
        return None

    def all(self, roles=None, name=None, contains=None, showing=True, root=None):
        """Objects under `root` (the application by default) with one of `roles`, the exact
        `name` or a name containing `contains`, showing on screen unless `showing` is False."""
        found = []
        for acc in walk(root or self.root):
            try:
                role, acc_name = acc.getRoleName(), acc.name or ""
            except Exception:
                continue
            if roles and role not in roles:
                continue
            if name is not None and acc_name != name:
                continue
            if contains is not None and contains not in acc_name:
                continue
            if showing and not _showing(acc):
                continue
            found.append(acc)
        return found

    def find(self, roles=None, name=None, contains=None, root=None):
        found = self.all(roles, name, contains, root=root)
        return found[0] if found else None

    def wait(self, roles=None, name=None, contains=None, timeout=60):
        what = " ".join(filter(None, ["/".join(roles) if roles else "object",
                                      f"named \u201c{name}\u201d" if name is not None else None,
                                      f"containing \u201c{contains}\u201d" if contains is not None else None]))
        return wait_until(lambda: self.find(roles, name, contains), timeout, what)

    def wait_gone(self, roles=None, name=None, contains=None, timeout=60):
        what = f"{name or contains} to disappear"
        wait_until(lambda: self.find(roles, name, contains) is None, timeout, what)

    def dump(self, path):
        """The tree as indented lines (role, name, states), for a failed run's artifacts."""
        lines = []

        def visit(acc, depth):
            if depth > 60:
                return
            try:
                states = [pyatspi.stateToString(s) for s in acc.getState().getStates()]
                keep = [s for s in states if s in ("showing", "enabled", "focused", "checked", "selected", "sensitive")]
                lines.append(f"{'  ' * depth}{acc.getRoleName()} \u201c{acc.name}\u201d [{', '.join(keep)}]")
                for i in range(acc.childCount):
                    child = acc.getChildAtIndex(i)
                    if child is not None:
                        visit(child, depth + 1)
            except Exception:
                lines.append(f"{'  ' * depth}(gone)")

        visit(self.root, 0)
        with open(path, "w", encoding="utf-8") as out:
            out.write("\n".join(lines) + "\n")

    # --- acting -------------------------------------------------------------------------------

    @staticmethod
    def enabled(acc):
        # Qt 6.4 reports Quick controls as enabled whatever their state (seen on a greyed-out
        # button): a wait on this does not fail, and a check of a disabled control needs
        # another sign (its description, or pressing it and seeing nothing happen).
        states = acc.getState()
        return states.contains(pyatspi.STATE_ENABLED) and states.contains(pyatspi.STATE_SENSITIVE)

    @staticmethod
    def checked(acc):
        return acc.getState().contains(pyatspi.STATE_CHECKED)

    def press(self, acc, until=None, timeout=30, what=None):
        """Runs the control's "Press" (or first) action. With `until`, waits for it to hold; if
        the action did nothing within a few seconds, clicks the control's extents instead and
        records the control (Qt 6.4 Quick controls list a "Press" action that does nothing
        unless the QML wires it)."""
        label = describe(acc)
        action = acc.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        if not names:
            raise Failure(f"{label} offers no action")
        index = names.index("Press") if "Press" in names else 0
        action.doAction(index)
        if until is None:
            return
        try:
            wait_until(until, min(5, timeout), what or f"{label} to act")
            return
        except Failure:
            pass
        if not _showing(acc):
            # The control went away (a menu closed behind its entry): the action did act, and
            # what it started takes longer.
            wait_until(until, timeout, what or f"{label} to act")
            return
        self.press_fallbacks.append(label)
        print(f"e2e: {label}: its \u201c{names[index]}\u201d action did nothing; clicking its extents", flush=True)
        self.click(acc)
        wait_until(until, timeout, what or f"{label} to act")

    def click(self, acc):
        x, y, w, h = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        if w <= 0 or h <= 0:
            raise Failure(f"{describe(acc)} has no extents to click")
        pyatspi.Registry.generateMouseEvent(x + w // 2, y + h // 2, pyatspi.MOUSE_B1C)

    def type_text(self, acc, text, replace=True):
        """Focuses an entry and types `text` as key presses (select-all first with `replace`)."""
        self.focus(acc)
        if replace:
            self.select_all()
        for ch in text:
            pyatspi.Registry.generateKeyboardEvent(ord(ch), None, pyatspi.KEY_SYM)
            time.sleep(0.02)

    def key(self, keysym_name, times=1):
        for _ in range(times):
            pyatspi.Registry.generateKeyboardEvent(_KEYSYMS[keysym_name], None, pyatspi.KEY_SYM)
            time.sleep(0.05)

    def focus(self, acc):
        acc.queryComponent().grabFocus()
        wait_until(lambda: acc.getState().contains(pyatspi.STATE_FOCUSED), 10, f"{describe(acc)} to take focus")

    def select_all(self):
        """Ctrl+A as key codes of Xvfb's built-in US keymap (a keysym cannot carry a modifier)."""
        control, a = 37, 38
        pyatspi.Registry.generateKeyboardEvent(control, None, pyatspi.KEY_PRESS)
        pyatspi.Registry.generateKeyboardEvent(a, None, pyatspi.KEY_PRESSRELEASE)
        pyatspi.Registry.generateKeyboardEvent(control, None, pyatspi.KEY_RELEASE)

    @staticmethod
    def text_of(acc):
        """The accessible's text: its Text interface when it has one, else its name."""
        try:
            text = acc.queryText()
            return text.getText(0, text.characterCount)
        except NotImplementedError:
            return acc.name or ""


_KEYSYMS = {"Return": 0xFF0D, "Escape": 0xFF1B, "Tab": 0xFF09, "BackSpace": 0xFF08, "Right": 0xFF53, "Left": 0xFF51}
