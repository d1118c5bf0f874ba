#!/usr/bin/env bash
# Starts or stops the local Firebase emulators (Firestore, Auth, Storage) for project demo-nolv
# on free loopback ports. Each runs as its own process, recorded by PID in STATE_DIR; stop
# signals exactly those PIDs.
#
#   scripts/emulators.sh start STATE_DIR   # writes STATE_DIR/hosts.env (the *_EMULATOR_HOST lines)
#   scripts/emulators.sh stop STATE_DIR
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
action=${1:?usage: emulators.sh start|stop STATE_DIR}
state=${2:?usage: emulators.sh start|stop STATE_DIR}
project=demo-nolv
host=127.0.0.1

firestore_jar() {
  local jar
  jar=$(dpkg -L google-cloud-cli-firestore-emulator 2>/dev/null | grep 'emulator.jar$' | head -n 1 || true)
  [ -n "$jar" ] || jar=$(ls /usr/lib/google-cloud-sdk/platform/cloud-firestore-emulator/*.jar 2>/dev/null | head -n 1 || true)
  [ -n "$jar" ] || { echo "emulators: the Firestore emulator jar is not installed" >&2; exit 1; }
  echo "$jar"
}

free_port() {
  node -e 'const s=require("net").createServer();s.listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close();});'
}

# alive PID: the process exists and has not exited. An exited child of ours that nobody has
# reaped yet (a zombie) still answers kill -0, so its state is checked too.
alive() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [[ ${stat%% *} != Z ]]
}

# wait_http NAME PID URL: until URL answers at all (any HTTP status), or the process dies.
wait_http() {
  local name=$1 pid=$2 url=$3
  for _ in $(seq 1 600); do
    if ! alive "$pid"; then
      echo "emulators: $name exited during start-up; its log:" >&2
      tail -n 40 "$state/$name.log" >&2 || true
      return 1
    fi
    if curl -s -o /dev/null --max-time 1 "$url"; then return 0; fi
    sleep 0.1
  done
  echo "emulators: $name did not answer at $url within 60 s" >&2
  return 1
}

start_one() { # NAME PORT COMMAND...
  local name=$1 port=$2; shift 2
  "$@" > "$state/$name.log" 2>&1 &
  echo $! > "$state/$name.pid"
  echo "$port" > "$state/$name.port"
}

stop_all() {
  for name in storage auth firestore; do
    local file="$state/$name.pid"
    [ -f "$file" ] || continue
    local pid; pid=$(cat "$file")
    if alive "$pid"; then
      kill -TERM "$pid" 2>/dev/null || true
      for _ in $(seq 1 100); do alive "$pid" || break; sleep 0.1; done
      alive "$pid" && kill -KILL "$pid" 2>/dev/null || true
    fi
    rm -f "$file"
  done
  rm -f "$state/hosts.env"
}

case "$action" in
  start)
    mkdir -p "$state"
    stop_all
    [ -d "$here/emulators/node_modules/firebase-tools" ] || { echo "emulators: run scripts/setup.sh first (firebase-tools missing)" >&2; exit 1; }
    trap 'stop_all' ERR

    fs_port=$(free_port)
    start_one firestore "$fs_port" java -cp "$(firestore_jar)" com.google.cloud.datastore.emulator.firestore.CloudFirestore \
      start --host="$host" --port="$fs_port" --project_id="$project" --single_project_mode=true \
      --rules="$here/emulators/firestore.rules"
    auth_port=$(free_port)
    start_one auth "$auth_port" node "$here/emulators/launch.js" auth --host "$host" --port "$auth_port" --project "$project"
    st_port=$(free_port)
    start_one storage "$st_port" node "$here/emulators/launch.js" storage --host "$host" --port "$st_port" --project "$project"

    wait_http firestore "$(cat "$state/firestore.pid")" "http://$host:$fs_port/"
    wait_http auth "$(cat "$state/auth.pid")" "http://$host:$auth_port/"
    wait_http storage "$(cat "$state/storage.pid")" "http://$host:$st_port/"

    cat > "$state/hosts.env" <<HOSTS
FIRESTORE_EMULATOR_HOST=$host:$fs_port
FIREBASE_AUTH_EMULATOR_HOST=$host:$auth_port
FIREBASE_STORAGE_EMULATOR_HOST=$host:$st_port
HOSTS
    echo "emulators: ready ($(tr '\n' ' ' < "$state/hosts.env"))"
    ;;
  stop)
    stop_all
    echo "emulators: stopped"
    ;;
  *)
    echo "usage: emulators.sh start|stop STATE_DIR" >&2
    exit 2
    ;;
esac
