#!/usr/bin/env bash
# Starts or stops a private, headless PipeWire stack for the tests: a session D-Bus, pipewire,
# wireplumber and pipewire-pulse (its PulseAudio server on a unix socket in STATE_DIR), with a
# null sink "nullsink" as the default output. Configuration and state directories are private
# to STATE_DIR, so nothing is written into $HOME. The runtime directory, which holds the
# sockets, is a short private folder under /tmp (socket names are limited to 108 bytes, and
# STATE_DIR may lie deep in a build tree), named in STATE_DIR/runtime-dir and removed by stop.
# Every process is started and stopped by PID.
#
#   scripts/pipewire.sh start STATE_DIR   # writes STATE_DIR/server.env (PULSE_SERVER=unix:...)
#   scripts/pipewire.sh stop STATE_DIR
set -euo pipefail

action=${1:?usage: pipewire.sh start|stop STATE_DIR}
state=${2:?usage: pipewire.sh start|stop STATE_DIR}
state=$(mkdir -p "$state" && cd "$state" && pwd)

daemons=(pipewire-pulse wireplumber pipewire dbus)

# A process that has exited but is not yet reaped by its parent counts as gone.
running() {
  [ -n "$1" ] && kill -0 "$1" 2>/dev/null && [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" != Z ]
}

# Ends them all at once, then waits up to 5 s for them before killing what is left.
stop_all() {
  local pids=() d pid
  for d in "${daemons[@]}"; do
    [ -f "$state/$d.pid" ] || continue
    pid=$(cat "$state/$d.pid")
    if running "$pid"; then
      kill -TERM "$pid" 2>/dev/null || true
      pids+=("$pid")
    fi
    rm -f "$state/$d.pid"
  done
  for _ in $(seq 1 50); do
    local left=0
    for pid in "${pids[@]}"; do running "$pid" && left=1; done
    [ $left -eq 0 ] && break
    sleep 0.1
  done
  for pid in "${pids[@]}"; do running "$pid" && kill -KILL "$pid" 2>/dev/null || true; done
  rm -f "$state/server.env"
  local dir
  if dir=$(cat "$state/runtime-dir" 2>/dev/null); then
    case $dir in /tmp/nolv-pipewire.*) rm -rf "$dir" ;; esac
    rm -f "$state/runtime-dir"
  fi
}

fail() {
  echo "pipewire: $1; the logs:" >&2
  for d in pipewire wireplumber pipewire-pulse; do
    [ -f "$state/$d.log" ] && { echo "--- $d" >&2; tail -n 20 "$state/$d.log" >&2; }
  done
  stop_all
  exit 1
}

# Runs `$@` in the background with the private environment; its PID goes to STATE_DIR/NAME.pid.
launch() {
  local name=$1; shift
  "$@" > "$state/$name.log" 2>&1 < /dev/null &
  echo $! > "$state/$name.pid"
}

alive() { running "$(cat "$state/$1.pid")"; }

# Waits up to 10 s for `$@` to succeed while daemon $1 runs.
await() {
  local name=$1; shift
  for _ in $(seq 1 100); do
    alive "$name" || fail "$name exited during start-up"
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  fail "$name did not come up within 10 s"
}

case "$action" in
  start)
    stop_all
    rm -rf "$state/config" "$state/data" "$state/home"
    mkdir -p "$state/config/pipewire/pipewire-pulse.conf.d" "$state/data" "$state/home"
    runtime=$(mktemp -d /tmp/nolv-pipewire.XXXXXX)
    echo "$runtime" > "$state/runtime-dir"
    socket="$runtime/native"
    # The Pulse server listens where server.env says (the same name as pulse.sh's socket).
    cat > "$state/config/pipewire/pipewire-pulse.conf.d/socket.conf" <<EOF
pulse.properties = {
    server.address = [ "unix:$socket" ]
}
EOF
    export XDG_RUNTIME_DIR="$runtime" XDG_CONFIG_HOME="$state/config" XDG_STATE_HOME="$state/data" \
      XDG_DATA_HOME="$state/data" HOME="$state/home" PIPEWIRE_RUNTIME_DIR="$runtime"
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus" PULSE_SERVER="unix:$socket"
    unset PIPEWIRE_REMOTE DISPLAY WAYLAND_DISPLAY

    launch dbus dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS"
    await dbus test -S "$runtime/bus"
    launch pipewire pipewire
    await pipewire test -S "$runtime/pipewire-0"
    launch wireplumber wireplumber
    launch pipewire-pulse pipewire-pulse
    await pipewire-pulse pactl info
    alive wireplumber || fail "wireplumber exited during start-up"

    pactl load-module module-null-sink sink_name=nullsink rate=48000 channels=2 > "$state/null-sink.module" \
      || fail "the null sink could not be loaded"
    await pipewire-pulse sh -c 'pactl list short sinks | grep -qw nullsink'
    # Refused ("Not supported") until wireplumber has published its default-node metadata.
    await wireplumber pactl set-default-sink nullsink
    await wireplumber sh -c 'pactl info | grep -q "^Default Sink: nullsink$"'
    echo "PULSE_SERVER=unix:$socket" > "$state/server.env"
    ;;
  stop)
    stop_all
    ;;
  *)
    echo "usage: pipewire.sh start|stop STATE_DIR" >&2
    exit 2
    ;;
esac
