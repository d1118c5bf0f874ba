"""A TCP relay on 127.0.0.1 in front of one local service, that the test can cut and restore.

Cut, it acts as a network that is gone, in one of two ways: refusing (open connections are
reset and new ones refused, as a stopped server or an unplugged cable answers), or silent
(open connections go quiet and new ones are taken in and never answered, as when Wi-Fi drops
and nothing says so). Restored, it relays again; connections that went quiet stay dead."""

import socket
import threading


class _Pair:
    def __init__(self, client, upstream):
        self.client, self.upstream = client, upstream
        self.muted = False


class Gate:
    def __init__(self, target):
        host, _, port = target.rpartition(":")
        self.target = (host, int(port))
        self._mode = "open"  # "open" | "refuse" | "silent"
        self._lock = threading.Lock()
        self._pairs = []
        self._held = []  # sockets taken in while silent
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.address = f"127.0.0.1:{self._listener.getsockname()[1]}"
        self.connections = 0
        self.refused = 0  # connections turned away while cut
        self.stalled = 0  # connections that sent bytes into the silence
        threading.Thread(target=self._accept, daemon=True).start()

    def cut(self, silent=False):
        with self._lock:
            self._mode = "silent" if silent else "refuse"
            if silent:
                for pair in self._pairs:
                    pair.muted = True
                return
            pairs, self._pairs = self._pairs, []
        self._drop(pairs)

    def restore(self):
        with self._lock:
            self._mode = "open"
            muted = [p for p in self._pairs if p.muted]
            self._pairs = [p for p in self._pairs if not p.muted]
            held, self._held = self._held, []
        self._drop(muted)
        for s in held:
            self._close(s)

    def close(self):
        self.cut()
        self.restore()
        self._listener.close()

    @staticmethod
    def _close(s):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        s.close()

    def _drop(self, pairs):
        for pair in pairs:
            self._close(pair.client)
            self._close(pair.upstream)

    def _note_stalled(self):
        with self._lock:
            self.stalled += 1

    def _accept(self):
        while True:
            try:
                client, _ = self._listener.accept()
            except OSError:
                return
            with self._lock:
                mode = self._mode
                if mode == "refuse":
                    self.refused += 1
                elif mode == "silent":
                    self._held.append(client)
            if mode == "refuse":
                # Reset at once, as a host that is gone answers.
                client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
                client.close()
                continue
            if mode == "silent":
                threading.Thread(target=self._swallow, args=(client,), daemon=True).start()
                continue
            try:
                upstream = socket.create_connection(self.target, timeout=10)
                upstream.settimeout(None)
            except OSError:
                client.close()
                continue
            pair = _Pair(client, upstream)
            with self._lock:
                self._pairs.append(pair)
                self.connections += 1
            for src, dst in ((client, upstream), (upstream, client)):
                threading.Thread(target=self._pump, args=(pair, src, dst), daemon=True).start()

    def _swallow(self, client):
        """Takes in what a client sends into the silence and answers nothing."""
        first = True
        try:
            while client.recv(65536):
                if first:
                    first = False
                    self._note_stalled()
        except OSError:
            pass

    def _pump(self, pair, src, dst):
        stalled = False
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                if pair.muted:
                    if src is pair.client and not stalled:
                        stalled = True
                        self._note_stalled()
                    continue
                dst.sendall(data)
        except OSError:
            pass
        finally:
            if not pair.muted:
                try:
                    dst.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
