#!/usr/bin/env bash
# Starts or stops a private PulseAudio daemon for the tests: a null sink as the only output, no
# D-Bus, runtime and configuration directories of its own (so that nothing is written into
# $HOME). Started and stopped by PID. Its unix socket lives in a short private folder under /tmp
# (socket names are limited to 108 bytes, and STATE_DIR may lie deep in a build tree); the
# folder is named in STATE_DIR/runtime-dir and removed by stop. Logs stay in STATE_DIR.
#
#   scripts/pulse.sh start STATE_DIR   # writes STATE_DIR/server.env (PULSE_SERVER=unix:...)
#   scripts/pulse.sh stop STATE_DIR
set -euo pipefail

action=${1:?usage: pulse.sh start|stop STATE_DIR}
state=${2:?usage: pulse.sh start|stop STATE_DIR}

stop_daemon() {
  local file="$state/pulseaudio.pid"
  [ -f "$file" ] || return 0
  local pid; pid=$(cat "$file")
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$file" "$state/server.env"
}

remove_runtime() {
  local dir
  dir=$(cat "$state/runtime-dir" 2>/dev/null) || return 0
  case $dir in /tmp/nolv-pulse.*) rm -rf "$dir" ;; esac
  rm -f "$state/runtime-dir"
}

case "$action" in
  start)
    mkdir -p "$state"
    stop_daemon
    remove_runtime
    rm -rf "$state/config"
    mkdir -p "$state/config"
    runtime=$(mktemp -d /tmp/nolv-pulse.XXXXXX)
    echo "$runtime" > "$state/runtime-dir"
    socket="$runtime/native"
    XDG_RUNTIME_DIR="$runtime" XDG_CONFIG_HOME="$state/config" HOME="$state/config" \
      pulseaudio --daemonize=no -n --exit-idle-time=-1 --log-target=stderr --disallow-exit \
        --use-pid-file=no --system=no \
        -L "module-native-protocol-unix auth-anonymous=1 socket=$socket" \
        -L "module-null-sink sink_name=nullsink rate=48000 channels=2" \
        > "$state/pulseaudio.log" 2>&1 < /dev/null &
    echo $! > "$state/pulseaudio.pid"
    pid=$(cat "$state/pulseaudio.pid")
    for _ in $(seq 1 100); do
      if ! kill -0 "$pid" 2>/dev/null; then
        echo "pulse: the daemon exited during start-up; its log:" >&2
        tail -n 40 "$state/pulseaudio.log" >&2 || true
        rm -f "$state/pulseaudio.pid"
        remove_runtime
        exit 1
      fi
      if PULSE_SERVER="unix:$socket" pactl info >/dev/null 2>&1; then
        echo "PULSE_SERVER=unix:$socket" > "$state/server.env"
        exit 0
      fi
      sleep 0.1
    done
    echo "pulse: the daemon did not answer within 10 s" >&2
    stop_daemon
    remove_runtime
    exit 1
    ;;
  stop)
    stop_daemon
    remove_runtime
    ;;
  *)
    echo "usage: pulse.sh start|stop STATE_DIR" >&2
    exit 2
    ;;
esac
