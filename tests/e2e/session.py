"""One end-to-end run: the private desktop, the speech peers, the application, and the record of
its steps (log lines, a screenshot after each step, the accessible tree when one fails)."""

import html.parser
import os
import re
import shutil
import stat
import subprocess
import time
import traceback
import urllib.parse
import urllib.request
from contextlib import contextmanager
from pathlib import Path

import cloud
import desktop
from desktop import Desktop, Failure, wait_until

BROWSER_SHIM = """#!/bin/sh
# Stands in for the desktop's browser opener: records the address for the test to visit.
printf '%s\\n' "$1" >> "{log}"
"""


class Skipped(Exception):
    pass


class _Form(html.parser.HTMLParser):
    """The first form of a page: its action and its fields' names and values."""

    def __init__(self):
        super().__init__()
        self.action, self.fields = None, {}

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "form" and self.action is None:
            self.action = attrs.get("action", "")
        elif tag == "input" and attrs.get("name"):
            self.fields[attrs["name"]] = attrs.get("value") or ""


class Run:
    def __init__(self, case, args):
        self.case = case
        self.args = args
        self.source = Path(args.source_dir)
        self.root = Path(args.artifacts) / case
        shutil.rmtree(self.root, ignore_errors=True)
        self.root.mkdir(parents=True)
        self.steps = []  # (name, "passed" | "skipped: why" | "FAILED")
        self.figures = []  # (what, value)
        self.emulators = cloud.Emulators()
        self.desktop = None
        self.app = None
        self.nolv = None
        self.peers = None
        self.peer_env = {}
        self.players = []
        self.expect_exit = False

    # --- steps --------------------------------------------------------------------------------

    def missing(self, requires):
        """The first requirement (a file, or "file:text" a file must contain) that the source
        tree lacks: the screen a step drives is not built yet."""
        for need in requires:
            path, _, text = need.partition(":")
            files = sorted(self.source.glob(path))
            if not files:
                return need
            if text and not any(text in f.read_text(errors="replace") for f in files):
                return need
        return None

    @contextmanager
    def step(self, name, requires=()):
        number = len(self.steps) + 1
        slug = f"{number:02d}-" + re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-")[:60]
        absent = self.missing(requires)
        if absent:
            reason = f"its screen is not built yet ({absent} not found)"
            self.steps.append((name, f"skipped: {reason}"))
            print(f"e2e: SKIPPED step {number}: {name}: {reason}", flush=True)
            yield False
            return
        print(f"e2e: step {number}: {name}", flush=True)
        started = time.monotonic()
        try:
            yield True
        except BaseException:
            self.steps.append((name, "FAILED"))
            print(f"e2e: step {number} FAILED: {name}\n{traceback.format_exc()}", flush=True)
            self.capture(f"{slug}-FAILED")
            raise
        self.steps.append((name, "passed"))
        print(f"e2e: step {number} passed in {time.monotonic() - started:.1f} s", flush=True)
        self.capture(slug)

    def capture(self, slug):
        if self.desktop:
            self.desktop.screenshot(self.root / "screens" / f"{slug}.png")
        if self.app and slug.endswith("FAILED"):
            try:
                self.app.dump(self.root / f"{slug}-tree.txt")
            except Exception as error:
                print(f"e2e: could not dump the accessible tree: {error}", flush=True)

    def figure(self, what, value):
        """A measured outcome worth reading in the test's output (how long a recovery took)."""
        self.figures.append((what, value))
        print(f"e2e: figure: {what}: {value}", flush=True)

    def summary(self):
        passed = sum(1 for _, s in self.steps if s == "passed")
        skipped = [(n, s) for n, s in self.steps if s.startswith("skipped")]
        failed = sum(1 for _, s in self.steps if s == "FAILED")
        print(f"e2e: {self.case}: {passed} steps passed, {failed} failed, {len(skipped)} skipped", flush=True)
        for what, value in self.figures:
            print(f"e2e:   {what}: {value}", flush=True)
        for name, status in skipped:
            print(f"e2e:   skipped: {name} ({status[9:]})", flush=True)
        if self.app and self.app.press_fallbacks:
            print("e2e: controls whose Press action did nothing (clicked instead): "
                  + "; ".join(sorted(set(self.app.press_fallbacks))), flush=True)
        print(f"e2e: screenshots and logs: {self.root}", flush=True)

    # --- processes ----------------------------------------------------------------------------

    def __enter__(self):
        self.desktop = Desktop(self.root).__enter__()
        os.environ["DISPLAY"] = self.desktop.display
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.desktop.env["DBUS_SESSION_BUS_ADDRESS"]
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)
        bin_dir = self.root / "bin"
        bin_dir.mkdir()
        shim = bin_dir / "xdg-open"
        shim.write_text(BROWSER_SHIM.format(log=self.root / "browser.log"))
        shim.chmod(shim.stat().st_mode | stat.S_IXUSR)
        self.emulators.wipe()
        desktop.guards.append(self._nolv_alive)
        return self

    def __exit__(self, *exc):
        desktop.guards.remove(self._nolv_alive)
        for player in self.players:
            self.desktop.processes.stop(player)
        if self.nolv:
            self.desktop.processes.stop(self.nolv, timeout=30)
        self.desktop.__exit__(*exc)

    def start_peers(self, *flags):
        env_file = self.root / "peers.env"
        env_file.unlink(missing_ok=True)
        self.peers = self.desktop.processes.start("peers", [self.args.peers, str(env_file), *flags], self.desktop.env)
        wait_until(env_file.exists, 30, "the speech peers to listen")
        self.peer_env = cloud.read_env_file(env_file)

    def nolv_env(self, **extra):
        env = dict(self.desktop.env)
        env.update(self.emulators.env)
        env.update(self.peer_env)
        env.update(PATH=f"{self.root / 'bin'}:{env['PATH']}", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   QT_QPA_PLATFORM="xcb", NOLV_FIREBASE_PROJECT_ID="", NOLV_UPDATE_FEED_BASE_URL="",
                   OPENAI_API_KEY="e2e-service-key", QT_MESSAGE_PATTERN="%{message}")
        env.update(extra)
        return env

    def start_nolv(self, **extra):
        import a11y  # after the session bus is named in the environment

        self.nolv = self.desktop.processes.start("nolv", [self.args.nolv], self.nolv_env(**extra))
        self.expect_exit = False
        self.app = a11y.App("nolv")
        return self.app

    def _nolv_alive(self):
        if self.nolv is None or self.expect_exit or self.nolv.poll() is None:
            return
        tail = "\n".join(self.nolv_log().splitlines()[-15:])
        raise Failure(f"the application exited with {self.nolv.returncode}; its log ends with:\n{tail}")

    def close_window(self, timeout=90):
        """Closes the application's window as a window manager does (WM_DELETE_WINDOW), and
        waits for the process to end."""
        import xwindow

        self.expect_exit = True
        if not xwindow.close_windows(self.desktop.display, self.nolv.pid):
            raise Failure("the application has no top-level window to close")
        try:
            return self.nolv.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"the application did not exit within {timeout} s of its window being closed")

    def kill_nolv(self):
        """Kills the application at once (SIGKILL, by its PID), as a crash or a power cut ends it:
        nothing of its own runs afterwards."""
        self.expect_exit = True
        self.nolv.kill()
        self.nolv.wait(30)

    def nolv_log(self):
        return self.nolv.log_path.read_text(errors="replace")

    # --- the browser ----------------------------------------------------------------------------

    def visit_account_chooser(self, name, email, timeout=60):
        """Fills the local account chooser's form the browser was sent to, as a person would."""
        log = self.root / "browser.log"
        url = wait_until(lambda: log.exists() and log.read_text().strip().splitlines()[-1], timeout,
                         "the application to open the account chooser in the browser")
        with urllib.request.urlopen(url, timeout=30) as page:
            form = _Form()
            form.feed(page.read().decode("utf-8"))
        if form.action is None or "email" not in form.fields:
            raise Failure(f"the account chooser at {url} shows no sign-in form")
        form.fields.update(name=name, email=email)
        target = urllib.parse.urljoin(url, form.action) + "?" + urllib.parse.urlencode(form.fields)
        with urllib.request.urlopen(target, timeout=30) as answer:
            if answer.status != 200:
                raise Failure(f"the account chooser answered {answer.status}")

    # --- audio ----------------------------------------------------------------------------------

    def speech_file(self, text, name="speech"):
        """`text` spoken by espeak-ng, as a WAV file (sentences end in pauses)."""
        path = self.root / f"{name}.wav"
        subprocess.run(["espeak-ng", "-s", "150", "-w", str(path), text], check=True, timeout=120,
                       stdout=subprocess.DEVNULL)
        return path

    def play(self, path, app_name):
        """Plays `path` as the application `app_name` on the private audio server."""
        player = self.desktop.processes.start(
            f"paplay-{app_name}-{len(self.players)}",
            ["paplay", f"--client-name={app_name}", f"--property=application.name={app_name}", str(path)],
            self.desktop.env)
        self.players.append(player)
        return player
