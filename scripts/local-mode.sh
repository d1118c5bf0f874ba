#!/usr/bin/env bash
# The emulators backend (NOLV_BACKEND=emulators scripts/run.sh): nolv's cloud path against the
# local Firebase emulators, which the local mode of earlier versions ran on. One set of
# emulators per user serves every nolv that runs on them, and their data is kept between runs;
# `import` brings that data into today's local mode (the library on this computer).
#
#   scripts/local-mode.sh exec COMMAND [ARG...]  # runs COMMAND (nolv) against the user's
#                                                # emulators, starting them first if none run
#   scripts/local-mode.sh status                 # whether they run, and where the data is
#   scripts/local-mode.sh wipe [--yes]           # deletes the local accounts, transcripts and
#                                                # recordings (refused while nolv runs)
#   scripts/local-mode.sh import [--if-needed]   # brings the saved data into the library on
#                                                # this computer (nolv-import), once; with
#                                                # --if-needed, silent when there is nothing to do
#
# Data: $XDG_DATA_HOME/nolv/emulator-data (default ~/.local/share/...): snapshots/<time>/ as
# written by `emulators.sh export`, and `current`, a link to the latest complete one.
# Running emulators: $XDG_STATE_HOME/nolv/emulators (default ~/.local/state/...): hosts.env,
# PIDs, logs, the clients/ folder and the lock that start-up and shut-down take.
#
# The emulators run under a supervisor (the internal "supervise" command) in a session of its
# own, so that Ctrl+C or closing the terminal of one nolv does not stop them for another. It
# starts them from the current snapshot, saves a new snapshot every NOLV_LOCAL_SAVE_INTERVAL
# seconds (60) and whenever a client exits (keeping it only when something changed), and when
# the last client has exited it saves once more and stops them. Clients are the processes
# that "exec" started, known by PID and start time, so a PID that the system later hands to
# another process is not taken for a client.
set -euo pipefail
umask 077

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
usage="usage: local-mode.sh exec COMMAND [ARG...] | status | wipe [--yes] | import [--if-needed]"

xdg_dir() { # VARIABLE DEFAULT: the variable when it holds an absolute path, else DEFAULT
  local value=${!1:-}
  if [[ $value == /* ]]; then echo "$value"; else echo "$2"; fi
}
state=$(xdg_dir XDG_STATE_HOME "$HOME/.local/state")/nolv/emulators
data=$(xdg_dir XDG_DATA_HOME "$HOME/.local/share")/nolv/emulator-data
clients=$state/clients
interval=${NOLV_LOCAL_SAVE_INTERVAL:-60}

say() { echo "local mode: $*" >&2; }
fail() {
  say "$*"
  exit 1
}

# The start time of process PID (clock ticks since boot), empty when it has exited; a zombie
# counts as exited.
start_time() {
  local stat fields
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  read -r -a fields <<< "${stat##*) }"
  if [ "${fields[0]}" != Z ]; then echo "${fields[19]}"; fi
}

# running FILE: FILE holds "PID START" of a process that still runs.
running() {
  local pid start
  read -r pid start 2>/dev/null < "$1" || return 1
  [ -n "$pid" ] && [ -n "$start" ] && [ "$(start_time "$pid")" = "$start" ]
}

supervisor_running() { running "$state/supervisor.pid"; }

emulator_pids() {
  local name
  for name in firestore auth storage; do cat "$state/$name.pid" 2>/dev/null || true; done
}

any_emulator_alive() {
  local pid
  for pid in $(emulator_pids); do [ -n "$(start_time "$pid")" ] && return 0; done
  return 1
}

all_emulators_alive() {
  local name pid
  for name in firestore auth storage; do
    pid=$(cat "$state/$name.pid" 2>/dev/null) && [ -n "$(start_time "$pid")" ] || return 1
  done
}

count_clients() {
  local file n=0
  for file in "$clients"/*; do [ -e "$file" ] && n=$((n + 1)); done
  echo "$n"
}

# Forgets clients that have exited; succeeds when one had.
prune_clients() {
  local file gone=1
  for file in "$clients"/*; do
    [ -e "$file" ] || continue
    if ! running "$file"; then
      rm -f "$file"
      gone=0
    fi
  done
  return "$gone"
}

# Lock on fd 9 for start-up, shut-down and wipe. Children must not inherit fd 9 (9>&-):
# a lock belongs to the open file, so a child holding it would hold the lock.
lock() { # [TIMEOUT]
  exec 9> "$state/lock"
  flock -w "${1:-600}" 9
}
unlock() { exec 9>&-; }

# Writes a new snapshot of the running emulators and makes it current. A part that could not
# be exported (its emulator died) keeps what the previous snapshot had.
save() {
  local name snapshot previous="" part kept=()
  mkdir -p "$data/snapshots"
  name=$(date +%Y%m%dT%H%M%S.%N)
  snapshot=$data/snapshots/$name
  [ -L "$data/current" ] && previous=$data/$(readlink "$data/current")
  if ! "$here/emulators.sh" export "$state" "$snapshot" 9>&-; then
    for part in firestore auth storage; do
      [ -d "$snapshot/$part" ] || [ -z "$previous" ] || [ ! -d "$previous/$part" ] || {
        cp -al "$previous/$part" "$snapshot/$part" 2>/dev/null || cp -a "$previous/$part" "$snapshot/$part"
        kept+=("$part")
      }
    done
    if [ -z "$(ls -A "$snapshot" 2>/dev/null)" ]; then
      rm -rf "$snapshot"
      say "nothing could be saved"
      return 1
    fi
    [ ${#kept[@]} -eq 0 ] || say "kept the previous save of ${kept[*]}"
  fi
  # Nothing changed since the last save: the copy goes before it reaches the disk, and the
  # current one stays. (The Firestore export's metadata files hold the time of the export;
  # files that are hard links of each other compare without being read.)
  if [ -n "$previous" ] && diff -rq -x '*export_metadata' "$previous" "$snapshot" > /dev/null 2>&1; then
    rm -rf "$snapshot"
    return 0
  fi
  ln -sfn "snapshots/$name" "$data/current.partial"
  mv -T "$data/current.partial" "$data/current"
  # Older snapshots, and any that a crash left half-written.
  for part in "$data"/snapshots/*; do
    [ "$part" = "$snapshot" ] || rm -rf "$part"
  done
  echo "local mode: saved $snapshot"
}

supervise() {
  [[ $interval =~ ^[1-9][0-9]*$ ]] || fail "NOLV_LOCAL_SAVE_INTERVAL must be a whole number of seconds, not \"$interval\""
  echo "$$ $(start_time $$)" > "$state/supervisor.pid"
  local snapshot="" reason="" last_save=$SECONDS
  [ -L "$data/current" ] && [ -d "$data/current" ] && snapshot=$(readlink -f "$data/current")
  say "supervisor $$ starting the emulators${snapshot:+ from $snapshot}"
  # A signal during start-up takes effect once the emulators run: they are then saved and
  # stopped like at any other time, rather than left running without a supervisor.
  trap 'reason="signal"' TERM INT HUP
  if ! "$here/emulators.sh" start "$state" "$snapshot"; then
    rm -f "$state/supervisor.pid"
    exit 1
  fi
  [ -n "$reason" ] || touch "$state/supervisor.ready"
  while [ -z "$reason" ]; do
    sleep 1 &
    wait $! || true
    [ -z "$reason" ] || break
    local client_left=false
    prune_clients && client_left=true
    if [ "$(count_clients)" -eq 0 ]; then
      # Under the lock, so that no nolv joins emulators that are about to stop; a nolv
      # that comes meanwhile waits and then starts new ones from this last save.
      lock && [ "$(count_clients)" -eq 0 ] && { reason="the last client exited"; break; }
      unlock
    fi
    if ! all_emulators_alive; then
      reason="an emulator exited"
      break
    fi
    if $client_left || [ $((SECONDS - last_save)) -ge "$interval" ]; then
      save || true
      last_save=$SECONDS
    fi
  done
  say "stopping ($reason)"
  save || true
  "$here/emulators.sh" stop "$state" 9>&-
  rm -f "$state/supervisor.pid" "$state/supervisor.ready"
}

# After a supervisor that was killed: its emulators may still run, holding data newer than
# the last save. Save what they hold, then stop them.
clean_up_after_supervisor() {
  if any_emulator_alive; then
    say "found emulators without their supervisor; saving their data and stopping them"
    save || true
  fi
  "$here/emulators.sh" stop "$state" > /dev/null 9>&-
  rm -f "$state/supervisor.pid" "$state/supervisor.ready"
}

healthy() {
  supervisor_running && [ -f "$state/supervisor.ready" ] || return 1
  # A busy machine can be slow to answer; a few tries before giving up on them.
  for _ in 1 2 3 4 5; do
    "$here/emulators.sh" status "$state" 9>&- && return 0
    supervisor_running || return 1
    sleep 1
  done
  return 1
}

start_supervisor() {
  local launcher i
  rm -f "$state/supervisor.pid" "$state/supervisor.ready"
  [ "$(stat -c %s "$state/supervisor.log" 2>/dev/null || echo 0)" -lt 1048576 ] || mv "$state/supervisor.log" "$state/supervisor.log.1"
  say "starting the local Firebase emulators (data: $data)…"
  setsid "$here/local-mode.sh" supervise < /dev/null >> "$state/supervisor.log" 2>&1 9>&- &
  launcher=$!
  for i in $(seq 1 3000); do
    [ -f "$state/supervisor.ready" ] && return 0
    if [ -f "$state/supervisor.pid" ]; then
      supervisor_running || break
    elif [ -z "$(start_time "$launcher")" ] && [ "$i" -gt 50 ]; then
      break
    fi
    sleep 0.1
  done
  say "the local Firebase emulators could not start; the end of $state/supervisor.log:"
  tail -n 40 "$state/supervisor.log" >&2 || true
  exit 1
}

# Makes sure that the user's emulators run, and counts this process as their client.
join() {
  mkdir -p "$state" "$clients" "$data"
  exec 9> "$state/lock"
  if ! flock -n 9; then
    say "waiting for another nolv that is starting or stopping the local emulators…"
    flock -w 600 9 || fail "gave up waiting after 10 minutes; see $state/supervisor.log"
  fi
  if ! healthy; then
    if supervisor_running; then
      say "the running emulators do not answer; restarting them"
      local pid
      read -r pid _ < "$state/supervisor.pid"
      kill -TERM "$pid" 2>/dev/null || true
      for _ in $(seq 1 1200); do supervisor_running || break; sleep 0.1; done
    fi
    clean_up_after_supervisor
    start_supervisor
  fi
  echo "$$ $(start_time $$)" > "$clients/$$"
  unlock
}

cmd_exec() {
  [ $# -gt 0 ] || fail "$usage"
  join
  set -a
  # shellcheck source=/dev/null
  . "$state/hosts.env"
  set +a
  say "using $FIRESTORE_EMULATOR_HOST (Firestore), $FIREBASE_AUTH_EMULATOR_HOST (Auth), $FIREBASE_STORAGE_EMULATOR_HOST (Storage)"
  exec "$@"
}

cmd_status() {
  if supervisor_running && "$here/emulators.sh" status "$state"; then
    echo "local mode: running for $(count_clients) nolv process(es); hosts in $state/hosts.env"
  else
    echo "local mode: not running"
  fi
  if [ -L "$data/current" ]; then
    echo "local mode: data in $data, last change saved $(date -r "$data/current" '+%Y-%m-%d %H:%M:%S')"
  else
    echo "local mode: no data saved yet ($data)"
  fi
}

cmd_wipe() {
  local yes=${1:-}
  [ -z "$yes" ] || [ "$yes" = --yes ] || fail "$usage"
  mkdir -p "$state"
  lock 0 || fail "the local emulators are starting or stopping; try again in a moment"
  prune_clients || true
  if supervisor_running; then
    fail "nolv is still running in local mode ($(count_clients) process(es)); close it first"
  fi
  if [ -z "$yes" ]; then
    [ -t 0 ] || fail "refusing to delete without confirmation; run: scripts/local-mode.sh wipe --yes"
    local answer
    read -r -p "Delete every local account, transcript and recording in $data? [y/N] " answer
    [[ $answer == [yY]* ]] || fail "nothing deleted"
  fi
  "$here/emulators.sh" stop "$state" > /dev/null 9>&-
  rm -rf "$data" "$state/storage-blobs" "$state/supervisor.pid" "$state/supervisor.ready"
  echo "local mode: local data deleted"
}

# The saved data into the library on this computer and its recordings folder, by nolv-import
# (NOLV_BUILD_DIR/src/importer/nolv-import; build/ by default), once per snapshot: the
# emulators start from the current snapshot in a folder of their own, by PID, the import runs
# against them, and they stop. The snapshot is only read, and kept. A done import leaves
# "emulator-data-imported" (naming the snapshot) in nolv's data folder beside the library.
# Exit status: 0 brought over (now or before) or nothing saved; 1 the import failed (what it
# brought over stays, and running it again carries on); 3 the emulators cannot run here.
# --if-needed (scripts/run.sh, before every start) says nothing when nothing is to be done.
cmd_import() {
  local quiet=false
  case ${1:-} in
    "") ;;
    --if-needed) quiet=true ;;
    *) fail "$usage" ;;
  esac
  local build=${NOLV_BUILD_DIR:-$here/../build} app_data snapshot="" run status=0 problem
  local importer=$build/src/importer/nolv-import
  app_data=$(xdg_dir XDG_DATA_HOME "$HOME/.local/share")/nolv/nolv
  current_snapshot() { [ -L "$data/current" ] && [ -d "$data/current" ] && readlink -f "$data/current"; }
  imported() { # SNAPSHOT
    [ -f "$app_data/library/local.sqlite" ] && [ "$(sed -n 's/^snapshot=//p' "$app_data/emulator-data-imported" 2> /dev/null)" = "${1##*/}" ]
  }
  snapshot=$(current_snapshot) || true
  if [ -z "$snapshot" ]; then
    $quiet || echo "local mode: no saved local data in $data; nothing to import"
    return 0
  fi
  if imported "$snapshot"; then
    $quiet || echo "local mode: the saved local data ($snapshot) is in the library already"
    return 0
  fi
  $quiet && say "bringing the transcripts and recordings that the earlier local mode kept ($snapshot) into nolv's library, once"
  if ! problem=$("$here/emulators.sh" check 2>&1); then
    say "your saved local data ($snapshot) can only be read by the local Firebase emulators, which cannot run here: ${problem#emulators: }"
    say "it was left as it is; install what is missing and run scripts/local-mode.sh import again"
    exit 3
  fi
  [ -x "$importer" ] || fail "$importer is missing: build nolv first (scripts/build.sh)"
  mkdir -p "$state"
  lock 60 || fail "the local emulators are starting or stopping; try again in a moment"
  prune_clients || true
  supervisor_running && fail "nolv is still running in local mode: close it first, so that all it holds is saved and then imported"
  # Emulators whose supervisor was killed may hold changes newer than the snapshot.
  if any_emulator_alive; then clean_up_after_supervisor; fi
  snapshot=$(current_snapshot) || fail "the saved local data in $data went away"
  run=$state/import
  trap '"$here/emulators.sh" stop "$run" > /dev/null 9>&- || true' EXIT
  echo "local mode: starting the local Firebase emulators on $snapshot for the import…"
  "$here/emulators.sh" start "$run" "$snapshot" > /dev/null 9>&- || fail "the emulators could not start (their logs are in $run)"
  # Loaded: a nolv in local mode may start meanwhile (and save snapshots of its own).
  unlock
  (
    set -a
    # shellcheck source=/dev/null
    . "$run/hosts.env"
    exec env NOLV_FIREBASE_PROJECT_ID= "$importer" --snapshot "${snapshot##*/}"
  ) || status=$?
  "$here/emulators.sh" stop "$run" > /dev/null
  trap - EXIT
  if [ "$status" -eq 0 ]; then
    echo "local mode: the saved data in $snapshot was left as it was; scripts/local-mode.sh wipe deletes it once you no longer want it"
  fi
  return "$status"
}

action=${1:-}
[ $# -eq 0 ] || shift
case "$action" in
  exec) cmd_exec "$@" ;;
  status) cmd_status ;;
  wipe) cmd_wipe "$@" ;;
  import) cmd_import "$@" ;;
  supervise) supervise ;;
  *) fail "$usage" ;;
esac
