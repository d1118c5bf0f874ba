"""A private desktop session for one end-to-end run.

An X server (Xvfb), a session D-Bus without service activation, a Secret Service keyring
unlocked with a throw-away password, and the accessibility bus with its registry, all with
their files under one folder; only their sockets live apart, in a short private runtime folder
under /tmp (a socket's name is limited to 108 bytes, and the folder of a run may lie deep in a
build tree), removed at the end. Every process is started here by PID and stopped here by PID;
processes they spawn themselves (the accessibility bus's own dbus-daemon) live in the same new
process group and go with it.
"""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import zlib
import struct
from pathlib import Path

import cloud

DBUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class Failure(Exception):
    """A step of the run did not reach its condition; the text says which and why."""


# Checks run at every poll of wait_until; each raises Failure when waiting has become pointless
# (the application under test has exited, say).
guards = []


def wait_until(condition, timeout, what, interval=0.2):
    """Polls `condition` until it returns a true value (returned) or `timeout` seconds pass."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        for guard in guards:
            guard()
        try:
            value = condition()
            if value:
                return value
        except Failure:
            raise
        except Exception as error:  # a transient failure of the probe: retry until the deadline
            last_error = error
        if time.monotonic() > deadline:
            detail = f" (last probe error: {last_error})" if last_error else ""
            raise Failure(f"timed out after {timeout:.0f} s waiting for {what}{detail}")
        time.sleep(interval)


class Processes:
    """Processes started for the run, each stopped by its own PID in reverse order."""

    def __init__(self, log_dir):
        self.log_dir = Path(log_dir)
        self.started = []  # (name, Popen)

    def start(self, name, argv, env, stdin=None, **kwargs):
        path = self.log_dir / f"{name}.log"
        number = 2
        while path.exists():  # a process started again keeps the earlier one's log
            path = self.log_dir / f"{name}-{number}.log"
            number += 1
        log = open(path, "wb")
        process = subprocess.Popen(argv, env=env, stdout=kwargs.pop("stdout", log), stderr=log,
                                   stdin=subprocess.PIPE if stdin is not None else subprocess.DEVNULL,
                                   start_new_session=True, **kwargs)
        if stdin is not None:
            process.stdin.write(stdin)
            process.stdin.close()
        process.log_path = path
        self.started.append((name, process))
        return process

    def stop(self, process, timeout=10):
        """SIGTERM to the process (then its group), SIGKILL after `timeout` seconds."""
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(5)
        # Whatever it spawned in its own group (it was started as the group's leader).
        try:
            os.killpg(process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass

    def stop_all(self):
        for _, process in reversed(self.started):
            self.stop(process)
        self.started.clear()


class Desktop:
    def __init__(self, root):
        self.root = Path(root)
        self.processes = Processes(self.root / "logs")
        self.env = {}
        self.display = None
        self.runtime = None

    def __enter__(self):
        for sub in ("logs", "home", "config", "data", "cache", "screens"):
            (self.root / sub).mkdir(parents=True, exist_ok=True)
        (self.root / "home" / "Documents").mkdir(exist_ok=True)
        self.runtime = Path(tempfile.mkdtemp(prefix="nolv-e2e.", dir="/tmp"))  # mode 700
        base = {k: v for k, v in os.environ.items()
                if k in ("PATH", "LANG", "LC_ALL", "PULSE_SERVER", "NOLV_EMULATOR_STATE")}
        # The audio server's fixture tells where its socket is.
        if os.environ.get("NOLV_AUDIO_SERVER_ENV"):
            base.update(cloud.read_env_file(os.environ["NOLV_AUDIO_SERVER_ENV"]))
        base.update(HOME=str(self.root / "home"), XDG_CONFIG_HOME=str(self.root / "config"),
                    XDG_DATA_HOME=str(self.root / "data"), XDG_CACHE_HOME=str(self.root / "cache"),
                    XDG_RUNTIME_DIR=str(self.runtime), LANG=os.environ.get("LANG", "C.UTF-8"))
        try:
            self._start_x(base)
            self._start_bus(base)
            self._start_keyring()
            self._start_accessibility()
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        self.processes.stop_all()
        if self.runtime:
            shutil.rmtree(self.runtime, ignore_errors=True)
            self.runtime = None

    def _start_x(self, env):
        read, write = os.pipe()
        xvfb = self.processes.start("xvfb", ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24",
                                             "-nolisten", "tcp", "-noreset"], env, pass_fds=(write,))
        os.close(write)
        with os.fdopen(read) as pipe:
            line = pipe.readline().strip()
        if not line:
            raise Failure(f"Xvfb did not start (exit {xvfb.poll()})")
        self.display = f":{line}"
        env["DISPLAY"] = self.display
        self.env = env

    def _start_bus(self, env):
        socket = self.runtime / "bus"
        config = self.root / "session-bus.conf"
        config.write_text(DBUS_CONFIG.format(socket=socket))
        self.processes.start("dbus", ["dbus-daemon", "--nofork", f"--config-file={config}"], env)
        env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={socket}"
        wait_until(lambda: socket.exists(), 20, "the session bus socket")

    def _start_keyring(self):
        # --unlock reads the new login keyring's password from stdin: no prompt ever shows.
        self.processes.start("keyring", ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                             self.env, stdin=b"nolv-e2e-keyring")
        wait_until(lambda: self._bus_has("org.freedesktop.secrets"), 30, "the Secret Service on the session bus")

    def _start_accessibility(self):
        self.processes.start("at-spi-bus", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], self.env)
        wait_until(lambda: self._bus_has("org.a11y.Bus"), 30, "the accessibility bus launcher")
        self.processes.start("at-spi-registry", ["/usr/libexec/at-spi2-registryd"], self.env)
        time.sleep(0.5)  # the registry claims its name on the accessibility bus

    def _bus_has(self, name):
        result = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                 "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"],
                                env=self.env, capture_output=True, text=True, timeout=10)
        return f'"{name}"' in result.stdout

    def screenshot(self, path):
        """The whole screen as a PNG at `path` (best effort: a failed shot never fails a run)."""
        try:
            xwd = subprocess.run(["xwd", "-root", "-silent", "-display", self.display],
                                 capture_output=True, timeout=30, check=True).stdout
            Path(path).write_bytes(_xwd_to_png(xwd))
        except Exception as error:
            print(f"e2e: screenshot {path} failed: {error}", flush=True)


def _xwd_to_png(data):
    """A TrueColor ZPixmap XWD dump (24 or 32 bits per pixel) as PNG bytes."""
    header = struct.unpack(">25I", data[:100])
    header_size, width, height = header[0], header[4], header[5]
    byte_order, bits_per_pixel, bytes_per_line = header[7], header[11], header[12]
    masks, ncolors = header[14:17], header[19]
    if bits_per_pixel not in (24, 32) or header[2] != 2:
        raise ValueError(f"unsupported XWD layout: format {header[2]}, {bits_per_pixel} bits per pixel")
    step = bits_per_pixel // 8
    # The byte of each channel within a pixel, from its mask and the byte order.
    offsets = []
    for mask in masks:
        low_byte = (mask & -mask).bit_length() // 8
        offsets.append(low_byte if byte_order == 0 else step - 1 - low_byte)
    pixels = data[header_size + 12 * ncolors:]
    rows = bytearray()
    for y in range(height):
        line = pixels[y * bytes_per_line:y * bytes_per_line + width * step]
        rgb = bytearray(width * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = (line[o::step] for o in offsets)
        rows += b"\x00" + rgb

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))
