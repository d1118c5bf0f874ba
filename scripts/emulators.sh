#!/usr/bin/env bash
# Runs the local Firebase emulators (Firestore, Auth, Storage) for project demo-nolv on
# loopback ports. Each runs as its own process, recorded by PID in STATE_DIR; stop signals
# exactly those PIDs.
#
#   scripts/emulators.sh start STATE_DIR [SNAPSHOT]  # empty, or loaded from SNAPSHOT;
#                                                    # writes STATE_DIR/hosts.env (*_EMULATOR_HOST lines)
#   scripts/emulators.sh export STATE_DIR SNAPSHOT   # the running emulators' data into the new folder SNAPSHOT
#   scripts/emulators.sh status STATE_DIR            # succeeds when all three run and answer
#   scripts/emulators.sh stop STATE_DIR
#   scripts/emulators.sh check                       # succeeds when everything they need is
#                                                    # installed; else names what is missing
#
# A snapshot holds one folder per emulator: firestore/ (the Firestore emulator's export),
# auth/ (accounts.json and config.json as the Auth emulator's REST API returns them) and
# storage/ (the Storage emulator's export layout). Export writes each folder whole or not at
# all and fails, naming them, when some could not be written.
#
# Ports: Auth and Storage bind a port the system picks and report it, so nothing can take it
# in between. The Firestore emulator needs its port on the command line: it gets a free one
# (NOLV_FIRESTORE_EMULATOR_PORT, when set, is tried first), and when something else binds that
# port before the emulator does, the start is retried on another.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
usage="usage: emulators.sh start STATE_DIR [SNAPSHOT] | export STATE_DIR SNAPSHOT | status STATE_DIR | stop STATE_DIR | check"
action=${1:?$usage}
[ "$action" = check ] || state=${2:?$usage}
project=demo-nolv
host=127.0.0.1
names=(firestore auth storage)

fail() {
  echo "emulators: $*" >&2
  exit 1
}

firestore_jar() {
  local jar
  jar=$(dpkg -L google-cloud-cli-firestore-emulator 2>/dev/null | grep 'emulator.jar$' | head -n 1 || true)
  [ -n "$jar" ] || jar=$(ls /usr/lib/google-cloud-sdk/platform/cloud-firestore-emulator/*.jar 2>/dev/null | head -n 1 || true)
  [ -n "$jar" ] || fail "the Firestore emulator jar is not installed (package google-cloud-cli-firestore-emulator; see the README)"
  echo "$jar"
}

free_port() {
  node -e 'const s=require("net").createServer();s.listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close();});'
}

# A JSON string holding $1; paths with control characters are refused rather than mangled.
json_string() {
  local s=$1
  [[ $s != *[[:cntrl:]]* ]] || fail "unsupported characters in path: $1"
  s=${s//\\/\\\\}
  s=${s//\"/\\\"}
  printf '"%s"' "$s"
}

# alive PID: the process exists and has not exited. An exited child of ours that nobody has
# reaped yet (a zombie) still answers kill -0, so its state is checked too.
alive() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [[ ${stat%% *} != Z ]]
}

pid_of() { cat "$state/$1.pid" 2>/dev/null; }
port_of() { cat "$state/$1.port" 2>/dev/null; }

# answers URL: an HTTP answer of any status.
answers() {
  curl -s -o /dev/null --max-time "${2:-2}" "$1"
}

log_tail() {
  echo "emulators: the $1 emulator's log ($state/$1.log) ends with:" >&2
  tail -n 30 "$state/$1.log" >&2 || true
}

start_process() { # NAME COMMAND...
  local name=$1; shift
  "$@" > "$state/$name.log" 2>&1 < /dev/null &
  echo $! > "$state/$name.pid"
}

# wait_ready NAME TEST: until TEST succeeds, or the process dies (1) or 120 s pass (2).
wait_ready() {
  local name=$1 pid; shift
  pid=$(pid_of "$name")
  for _ in $(seq 1 1200); do
    "$@" && return 0
    alive "$pid" || return 1
    sleep 0.1
  done
  return 2
}

ready_file_written() { [ -s "$state/$1.ready" ]; }
firestore_running() { grep -q 'Dev App Server is now running' "$state/firestore.log" 2>/dev/null; }

# The Firestore emulator on a free port; a port taken between choosing and binding (the
# emulator then exits with "Address already in use") is replaced by another, up to 5 times.
start_firestore() { # SNAPSHOT
  local snapshot=$1 jar port seed=() attempt
  jar=$(firestore_jar)
  if [ -n "$snapshot" ] && [ -f "$snapshot/firestore/firestore.overall_export_metadata" ]; then
    seed=(--seed_from_export="$snapshot/firestore/firestore.overall_export_metadata")
  fi
  for attempt in 1 2 3 4 5; do
    if [ "$attempt" -eq 1 ] && [ -n "${NOLV_FIRESTORE_EMULATOR_PORT:-}" ]; then
      port=$NOLV_FIRESTORE_EMULATOR_PORT
    else
      port=$(free_port)
    fi
    echo "$port" > "$state/firestore.port"
    start_process firestore java -cp "$jar" com.google.cloud.datastore.emulator.firestore.CloudFirestore \
      start --host="$host" --port="$port" --project_id="$project" --single_project_mode=true \
      --rules="$here/emulators/firestore.rules" "${seed[@]}"
    local status=0
    wait_ready firestore firestore_running || status=$?
    if [ "$status" -eq 0 ]; then
      warm_up "$port" && return 0
      echo "emulators: the Firestore emulator did not take its first write (refused or unanswered for 5 minutes)" >&2
      log_tail firestore
      return 1
    fi
    if [ "$status" -eq 1 ] && grep -q 'Address already in use' "$state/firestore.log"; then
      echo "emulators: port $port was taken before the Firestore emulator could bind it; trying another" >&2
      continue
    fi
    [ "$status" -eq 1 ] && echo "emulators: the Firestore emulator exited during start-up" >&2
    [ "$status" -eq 2 ] && echo "emulators: the Firestore emulator did not start within 120 s" >&2
    log_tail firestore
    return 1
  done
  echo "emulators: the Firestore emulator found no free port in 5 attempts" >&2
  return 1
}

# A freshly started Firestore emulator does not notify listeners that attached before its
# first write, so one write (and its removal) happens before anyone listens. It also says it
# runs before it has loaded a snapshot; the first write waits for that, so the emulator is
# only ready once the write has gone through. Its port can refuse connections for a moment
# after that line (seen under load), so a refused write is tried again, within 5 minutes.
warm_up() { # PORT
  local url="http://$host:$1/v1/projects/$project/databases/(default)/documents/warmup/w"
  curl -fsS -o /dev/null --max-time 300 --retry 300 --retry-connrefused --retry-delay 1 --retry-max-time 300 \
    -X PATCH -H 'Authorization: Bearer owner' -H 'Content-Type: application/json' --data '{}' "$url" &&
    curl -fsS -o /dev/null --max-time 60 -X DELETE -H 'Authorization: Bearer owner' "$url"
}

start_node_emulator() { # NAME SNAPSHOT
  local name=$1 snapshot=$2 import=()
  [ -n "$snapshot" ] && [ -d "$snapshot/$name" ] && import=(--import "$snapshot/$name")
  rm -f "$state/$name.ready"
  start_process "$name" node "$here/emulators/launch.js" "$name" --host "$host" --port 0 --project "$project" \
    --ready-file "$state/$name.ready" --blobs "$state/storage-blobs" "${import[@]}"
}

wait_node_emulator() { # NAME
  local name=$1 status=0
  wait_ready "$name" ready_file_written "$name" || status=$?
  if [ "$status" -ne 0 ]; then
    [ "$status" -eq 1 ] && echo "emulators: the $name emulator exited during start-up" >&2
    [ "$status" -eq 2 ] && echo "emulators: the $name emulator did not start within 120 s" >&2
    log_tail "$name"
    return 1
  fi
  cp "$state/$name.ready" "$state/$name.port"
}

stop_all() {
  local name pid
  for name in storage auth firestore; do
    pid=$(pid_of "$name") || continue
    if alive "$pid"; then
      kill -TERM "$pid" 2>/dev/null || true # the Firestore emulator ignores SIGINT
      for _ in $(seq 1 100); do alive "$pid" || break; sleep 0.1; done
      alive "$pid" && kill -KILL "$pid" 2>/dev/null || true
    fi
    rm -f "$state/$name.pid" "$state/$name.port" "$state/$name.ready"
  done
  rm -f "$state/hosts.env"
}

start_all() { # SNAPSHOT
  local snapshot=$1
  [ -z "$snapshot" ] || [ -d "$snapshot" ] || fail "no snapshot at $snapshot"
  mkdir -p "$state"
  stop_all
  [ -d "$here/emulators/node_modules/firebase-tools" ] || fail "run scripts/setup.sh first (firebase-tools missing)"
  # Object bytes of a Storage emulator that was killed before it could remove them.
  rm -rf "$state/storage-blobs"
  trap 'stop_all' ERR

  start_node_emulator auth "$snapshot"
  start_node_emulator storage "$snapshot"
  start_firestore "$snapshot" || { stop_all; exit 1; }
  wait_node_emulator auth || { stop_all; exit 1; }
  wait_node_emulator storage || { stop_all; exit 1; }

  cat > "$state/hosts.env.partial" <<HOSTS
FIRESTORE_EMULATOR_HOST=$host:$(port_of firestore)
FIREBASE_AUTH_EMULATOR_HOST=$host:$(port_of auth)
FIREBASE_STORAGE_EMULATOR_HOST=$host:$(port_of storage)
HOSTS
  mv "$state/hosts.env.partial" "$state/hosts.env"
  trap - ERR
  echo "emulators: ready ($(tr '\n' ' ' < "$state/hosts.env"))"
}

status_all() {
  local name pid port
  for name in "${names[@]}"; do
    pid=$(pid_of "$name") && port=$(port_of "$name") || return 1
    alive "$pid" || return 1
    answers "http://$host:$port/" || return 1
  done
  [ -f "$state/hosts.env" ]
}

export_firestore() { # SNAPSHOT
  local port work="$1/.firestore"
  port=$(port_of firestore) || return 1
  mkdir -p "$work"
  curl -fsS -o /dev/null --max-time 300 -X POST -H 'Content-Type: application/json' \
    --data "{\"database\":\"projects/$project/databases/(default)\",\"export_directory\":$(json_string "$work"),\"export_name\":\"firestore\"}" \
    "http://$host:$port/emulator/v1/projects/$project:export" &&
    mv "$work/firestore" "$1/firestore" && rmdir "$work"
}

export_auth() { # SNAPSHOT
  local port work="$1/.auth" base
  port=$(port_of auth) || return 1
  base="http://$host:$port"
  mkdir -p "$work"
  curl -fsS --max-time 300 -H 'Authorization: Bearer owner' -o "$work/accounts.json" \
    "$base/identitytoolkit.googleapis.com/v1/projects/$project/accounts:batchGet?maxResults=-1" &&
    curl -fsS --max-time 60 -H 'Authorization: Bearer owner' -o "$work/config.json" \
      "$base/emulator/v1/projects/$project/config" &&
    mv "$work" "$1/auth"
}

export_storage() { # SNAPSHOT
  local port work="$1/.storage"
  port=$(port_of storage) || return 1
  mkdir -p "$work"
  curl -fsS -o /dev/null --max-time 300 -X POST -H 'Content-Type: application/json' \
    --data "{\"path\":$(json_string "$work"),\"initiatedBy\":\"nolv\"}" "http://$host:$port/internal/export" &&
    mv "$work" "$1/storage"
}

export_all() { # SNAPSHOT
  local snapshot=$1 name failed=()
  [ ! -e "$snapshot" ] || fail "$snapshot already exists"
  mkdir -p "$snapshot"
  for name in "${names[@]}"; do
    "export_$name" "$snapshot" 2>> "$state/export.log" || { failed+=("$name"); rm -rf "${snapshot:?}/.$name"; }
  done
  [ ${#failed[@]} -eq 0 ] || fail "export failed for ${failed[*]} (details in $state/export.log)"
}

# What the emulators need: Java and Google's Firestore emulator, Node.js and firebase-tools,
# curl for their REST interfaces.
check_installed() {
  local missing=()
  command -v java > /dev/null || missing+=("Java (Debian package openjdk-17-jre-headless)")
  (firestore_jar > /dev/null 2>&1) || missing+=("Google's Firestore emulator (package google-cloud-cli-firestore-emulator; see the README)")
  command -v node > /dev/null || missing+=("Node.js (Debian package nodejs)")
  [ -d "$here/emulators/node_modules/firebase-tools" ] || missing+=("firebase-tools (scripts/setup.sh installs it)")
  command -v curl > /dev/null || missing+=("curl")
  [ ${#missing[@]} -eq 0 ] || fail "not installed: $(printf '%s; ' "${missing[@]}" | sed 's/; $//')"
}

case "$action" in
  start) start_all "${3:-}" ;;
  check) check_installed ;;
  export) export_all "${3:?$usage}" ;;
  status) status_all ;;
  stop)
    stop_all
    echo "emulators: stopped"
    ;;
  *) fail "$usage" ;;
esac
