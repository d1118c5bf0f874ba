"""The journey and the faults on it, each a function of a Run (session.py)."""

import re
import struct
import time
from pathlib import Path

from a11y import BUTTON, CHECK_BOX, COMBO_BOX, LIST, LIST_ITEM, MENU_ITEM, TEXT, ENTRY
from desktop import Failure, wait_until

NARRATOR = "Narrator"
SPEECH = ("Good morning. This is the weekly meeting of the audio team. "
          "First, the new recorder is ready. Second, the tests pass on both servers. "
          "Third, we ship on Friday. Any questions? None. Thank you, everyone. ") * 3

# What each step drives, as source files (or "file:text" a file must contain): a step whose
# screen is not built yet is skipped and named, not passed.
HOME = ("src/home/CaptureControls.qml",)
TRANSCRIPT = ("src/transcript/TranscriptArea.qml",)
SIDEBAR = ("src/home/*.qml:SidebarPane",)
PLAYER = ("src/home/*.qml:PlayerBar",)
EXPORT = ("src/home/*.qml:ExportMenuButton",)
RETRANSCRIBE = ("src/home/*.qml:RetranscribeButton",)
FAKE_DIARIZER = ("tests/retranscribe/fake_transcription_service.h",)


# --- helpers shared by the cases ---------------------------------------------------------------

def sign_in(run, app, name="Ada Lovelace", email="ada@example.com"):
    button = app.wait(BUTTON, name="Continue with Google", timeout=120)
    log = run.root / "browser.log"
    app.press(button, until=log.exists, what="the browser to be sent to the account chooser")
    run.visit_account_chooser(name, email)
    app.wait(BUTTON, name="Profile", timeout=90)
    users = wait_until(lambda: run.emulators.user_ids(), 60, "the user document in Firestore")
    if len(users) != 1:
        raise Failure(f"expected one user document, found {users}")
    return users[0]


def sign_out(app):
    profile = app.wait(BUTTON, name="Profile")
    app.press(profile, until=lambda: app.find(MENU_ITEM, name="Sign out"), what="the profile menu")
    app.press(app.find(MENU_ITEM, name="Sign out"),
              until=lambda: app.find(BUTTON, name="Continue with Google"), timeout=60, what="the login page")


def choose(app, combo_name, entry, attempts=3):
    """Opens the drop-down `combo_name` and picks the entry whose name contains `entry`. The
    list may not hold the entry yet (sources are refreshed every 2 s): the drop-down is closed
    with Escape and opened again."""
    combo = app.wait(COMBO_BOX, name=combo_name)
    if entry in (combo.description or ""):
        return
    pick = lambda: next((a for a in app.all(LIST_ITEM + MENU_ITEM + BUTTON, contains=entry) if a.name != combo_name), None)
    for attempt in range(attempts):
        try:
            app.press(combo, until=pick, timeout=10, what=f"\u201c{entry}\u201d among the entries of \u201c{combo_name}\u201d")
            break
        except Failure:
            if attempt == attempts - 1:
                raise
            app.key("Escape")
            time.sleep(2)
    app.press(pick(), until=lambda: entry in (combo.description or ""), what=f"\u201c{combo_name}\u201d to show {entry}")


def transcript_rows(app):
    """(name, description) of every row in the transcript list."""
    view = app.find(LIST, name="Transcript")
    return [(a.name or "", a.description or "") for a in app.all(LIST_ITEM, root=view)] if view else []


def live_text(app):
    """The partial text of the live row (shown below the rows while a segment is being
    transcribed), or ""."""
    live = app.find(LIST_ITEM, contains="Being transcribed")
    return (live.description or "") if live else ""


def final_rows(app):
    return [r for r in transcript_rows(app) if not r[0].startswith("Being transcribed")]


def saved_tiles(app):
    view = app.find(LIST, name="Saved transcriptions")
    return app.all(LIST_ITEM, root=view) if view else []


def more_button(app, tile):
    """The tile's "More" button (shown under the pointer only, but always in the tree)."""
    found = app.all(BUTTON, name="More", showing=False, root=tile)
    if not found:
        raise Failure(f"the tile \u201c{tile.name}\u201d has no \u201cMore\u201d button")
    return found[0]


def wav_is_complete(data):
    """A PCM WAV whose RIFF and data sizes match the bytes present."""
    if len(data) < 44 or data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        return False
    riff = struct.unpack("<I", data[4:8])[0]
    data_size = struct.unpack("<I", data[40:44])[0]
    return riff == len(data) - 8 and data_size == len(data) - 44


def txt_clock(ms):
    if ms < 0:
        return "\u2014:\u2014:\u2014"
    s = ms // 1000
    return f"{s // 3600:02d}:{s % 3600 // 60:02d}:{s % 60:02d}"


def srt_time(ms):
    ms = max(ms, 0)
    return f"{ms // 3600000:02d}:{ms % 3600000 // 60000:02d}:{ms % 60000 // 1000:02d},{ms % 1000:03d}"


def expected_txt(segments):
    return "".join(f"[{txt_clock(s.get('startMs', -1))} \u2192 {txt_clock(s.get('endMs', -1))}] {s.get('text', '').rstrip()}\n"
                   for s in segments)


def expected_srt_texts(segments):
    return [s.get("text", "").rstrip() for s in segments]


def start_session(run, app):
    """Source, language, Record, Start: the session runs and rows arrive."""
    choose(app, "Sound source", NARRATOR)
    choose(app, "Language", "English")
    record = app.wait(CHECK_BOX, name="Record")
    if not app.checked(record):
        app.press(record, until=lambda: app.checked(record), what="Record to be checked")
    start = app.wait(BUTTON, name="Start")
    wait_until(lambda: app.enabled(start), 30, "Start to be enabled")
    app.press(start, until=lambda: app.find(BUTTON, name="Pause"), timeout=90, what="the session to run (Pause shown)")


def play_speech(run, seconds_wanted=60):
    path = run.speech_file(SPEECH)
    player = run.play(path, NARRATOR)
    return player


# --- the journey -------------------------------------------------------------------------------

def journey(run):
    run.start_peers("--completion-lag", "1")
    app = run.start_nolv()
    with run.step("sign in through the local account chooser"):
        uid = sign_in(run, app)

    state = {}
    with run.step("a named application plays speech; choose it, a language, Record", HOME) as on:
        if on:
            play_speech(run)
            choose(app, "Sound source", NARRATOR)
            choose(app, "Language", "English")
            record = app.wait(CHECK_BOX, name="Record")
            if not app.checked(record):
                app.press(record, until=lambda: app.checked(record), what="Record to be checked")

    with run.step("Start; partial text and rows appear", HOME + TRANSCRIPT) as on:
        if on:
            start = app.wait(BUTTON, name="Start")
            wait_until(lambda: app.enabled(start), 30, "Start to be enabled")
            app.press(start, until=lambda: app.find(BUTTON, name="Pause"), timeout=90, what="Pause to replace Start")
            wait_until(lambda: live_text(app), 90, "the live row with partial text")
            wait_until(lambda: len(final_rows(app)) >= 2, 120, "two final rows")

    with run.step("Pause, then Resume", HOME + TRANSCRIPT) as on:
        if on:
            app.press(app.wait(BUTTON, name="Pause"), until=lambda: app.find(BUTTON, name="Resume"), what="Resume")
            app.wait(TEXT, name="Paused", timeout=30)
            paused_rows = len(final_rows(app))
            app.press(app.find(BUTTON, name="Resume"), until=lambda: app.find(BUTTON, name="Pause"), what="Pause")
            app.wait_gone(TEXT, name="Paused", timeout=30)
            wait_until(lambda: len(final_rows(app)) > paused_rows, 120, "a new row after Resume")

    with run.step("Stop; the transcript is saved and appears in the sidebar", HOME + SIDEBAR) as on:
        if on:
            app.press(app.wait(BUTTON, name="Stop"), until=lambda: not app.find(BUTTON, name="Pause"), timeout=60,
                      what="the session to stop")
            docs = wait_until(lambda: run.emulators.documents(f"users/{uid}/transcriptions"), 60,
                              "the transcript document in Firestore")
            if len(docs) != 1:
                raise Failure(f"expected one transcript document, found {len(docs)}")
            (doc_id, doc), = docs.items()
            state.update(doc_id=doc_id, doc=doc)
            shown = [d for _, d in final_rows(app)]
            saved = [s.get("text", "") for s in doc.get("segments", [])]
            if not saved or any(t not in saved for t in shown):
                raise Failure(f"the saved rows {saved} do not hold the rows shown {shown}")
            wait_until(lambda: saved_tiles(app), 60, "the transcript in the sidebar list")
            for player in run.players:
                run.desktop.processes.stop(player)

    with run.step("the recording is uploaded and its status document says so", HOME) as on:
        if on:
            doc = state["doc"]
            stamp = doc.get("recordingStamp")
            if not stamp or not re.fullmatch(r"\d{10,}", stamp):
                raise Failure(f"the transcript has no recording stamp: {doc}")
            status = wait_until(lambda: (run.emulators.document(f"users/{uid}/recordings/{stamp}") or {}).get("status") == "uploaded"
                                and run.emulators.document(f"users/{uid}/recordings/{stamp}"), 120,
                                "the recording status \u201cuploaded\u201d")
            wav_path = f"users/{uid}/recordings_src/rec_{stamp}.wav"
            if status.get("srcPath") != wav_path:
                raise Failure(f"the status document names {status.get('srcPath')}, not {wav_path}")
            data = run.emulators.object_bytes(wav_path)
            if not wav_is_complete(data) or len(data) < 44 + 48 * 1000:
                raise Failure(f"the uploaded WAV is not a complete recording ({len(data)} bytes)")
            state["stamp"] = stamp

    with run.step("open it, play it, seek", SIDEBAR + PLAYER) as on:
        if on:
            tile = saved_tiles(app)[0]
            app.press(tile, until=lambda: app.find(BUTTON, name="Play"), timeout=90, what="the player bar")
            position = app.wait(TEXT, contains=" / ")
            app.press(app.find(BUTTON, name="Play"), until=lambda: app.find(BUTTON, name="Pause"), what="playback")
            wait_until(lambda: not position.name.startswith("00:00 /"), 60, "the position to move")
            # Seek as a keyboard or screen reader user does: arrow keys on the focused slider
            # (each step a tenth of the recording).
            slider = app.wait(None, name="Position")
            value = slider.queryValue()
            before = value.currentValue
            app.focus(slider)
            app.key("Right", times=5)
            wait_until(lambda: value.currentValue >= before + value.maximumValue * 0.3, 30, "the slider to move")
            target_s = int(value.currentValue / 1000)
            wait_until(lambda: _seconds(position.name) >= target_s - 1, 60, "the position to follow the seek")
            app.press(app.find(BUTTON, name="Pause"), until=lambda: app.find(BUTTON, name="Play"), what="playback to pause")

    new_title = "weekly audio meeting"
    with run.step("rename it", SIDEBAR) as on:
        if on:
            tile = saved_tiles(app)[0]
            app.press(more_button(app, tile), until=lambda: app.find(MENU_ITEM, name="Change title"), what="the More menu")
            app.press(app.find(MENU_ITEM, name="Change title"), until=lambda: app.find(ENTRY, name="Title"),
                      what="the title editor")
            app.type_text(app.find(ENTRY, name="Title"), new_title)
            app.key("Return")
            wait_until(lambda: run.emulators.document(f"users/{uid}/transcriptions/{state['doc_id']}").get("title") == new_title,
                       60, "the new title in Firestore")
            wait_until(lambda: any(t.name == new_title for t in saved_tiles(app)), 60, "the new title in the sidebar")

    with run.step("export TXT and SRT and compare with the rows", EXPORT) as on:
        if on:
            segments = run.emulators.document(f"users/{uid}/transcriptions/{state['doc_id']}")["segments"]
            txt = export(run, app, "Export '.txt' file", ".txt")
            if txt != expected_txt(segments):
                raise Failure(f"the TXT export differs from the rows:\n{txt}\n---\n{expected_txt(segments)}")
            srt = export(run, app, "Export '.srt' file", ".srt")
            entries = [e.split("\n") for e in srt.rstrip("\n").split("\n\n")]
            if [e[2] for e in entries] != expected_srt_texts(segments) or \
                    [e[1] for e in entries] != [f"{srt_time(s['startMs'])} --> {srt_time(s['endMs'])}" for s in segments]:
                raise Failure(f"the SRT export differs from the rows:\n{srt}")

    with run.step("re-transcribe and see speaker lines", RETRANSCRIBE + FAKE_DIARIZER) as on:
        if on:
            app.press(app.wait(BUTTON, name="Re-transcribe"),
                      until=lambda: (run.emulators.document(f"users/{uid}/transcriptions/{state['doc_id']}").get("reTx") or {}).get("status"),
                      what="the re-transcription to be queued")
            wait_until(lambda: (run.emulators.document(f"users/{uid}/transcriptions/{state['doc_id']}").get("reTx") or {}).get("status") == "succeeded",
                       180, "the re-transcription to succeed")
            wait_until(lambda: any(re.search(r"\. [^:]+: ", n) for n, _ in final_rows(app)), 60, "speaker lines on screen")

    with run.step("delete it; its documents and objects are gone", SIDEBAR) as on:
        if on:
            tile = saved_tiles(app)[0]
            app.press(more_button(app, tile), until=lambda: app.find(MENU_ITEM, name="Delete"), what="the More menu")
            app.press(app.find(MENU_ITEM, name="Delete"), until=lambda: app.find(BUTTON, name="Delete"),
                      what="the delete dialog")
            dialog_button = [b for b in app.all(BUTTON, name="Delete")][-1]
            app.press(dialog_button, until=lambda: not run.emulators.documents(f"users/{uid}/transcriptions"), timeout=60,
                      what="the transcript document to go")
            stamp = state.get("stamp")
            if stamp:
                wait_until(lambda: run.emulators.document(f"users/{uid}/recordings/{stamp}") is None, 60,
                           "the recording status document to go")
            wait_until(lambda: not run.emulators.objects(f"users/{uid}/recordings_src/")
                       and not run.emulators.objects(f"users/{uid}/recordings/"), 60, "the stored recordings to go")
            wait_until(lambda: not saved_tiles(app), 60, "the sidebar list to empty")

    with run.step("sign out"):
        sign_out(app)


def _seconds(position_text):
    """Seconds of the position in "MM:SS / MM:SS"."""
    m = re.match(r"(\d+):(\d+)", position_text or "")
    return int(m.group(1)) * 60 + int(m.group(2)) if m else -1


def export(run, app, entry, suffix):
    """Runs an export entry and saves under the suggested name; returns the file's text."""
    folder = Path(run.desktop.env["HOME"]) / "Documents"
    before = set(folder.glob(f"*{suffix}"))
    button = app.wait(BUTTON, name="Export")
    app.press(button, until=lambda: app.find(MENU_ITEM, name=entry), what="the export menu")
    dialog = lambda: next((d for d in app.all(("dialog", "file chooser")) if app.find(TEXT, name="File name", root=d)), None)
    app.press(app.find(MENU_ITEM, name=entry), until=dialog, what="the save dialog")
    # Qt's own file dialog labels its accept button "Open" in save mode too.
    accept = next((b for b in app.all(BUTTON, root=dialog()) if b.name in ("Save", "Open")), None)
    if accept is None:
        raise Failure("the save dialog has no Save button")
    app.press(accept, until=lambda: set(folder.glob(f"*{suffix}")) - before, what=f"the {suffix} file")
    (path,) = set(folder.glob(f"*{suffix}")) - before
    if not re.fullmatch(r"nolv_\d{13}" + re.escape(suffix), path.name):
        raise Failure(f"unexpected export file name {path.name}")
    # The file is written atomically: once it is there under its name, it is whole.
    return path.read_text(encoding="utf-8")


# --- faults on the journey ---------------------------------------------------------------------

def signed_in_and_recording(run, **env):
    """Peers, nolv (its environment completed by `env`), sign-in, and a recorded session with rows
    on screen: (app, uid, the rows shown), or None when the home screen is not built yet."""
    run.start_peers()
    app = run.start_nolv(**env)
    with run.step("sign in"):
        uid = sign_in(run, app)
    with run.step("record a session with rows", HOME + TRANSCRIPT) as on:
        if not on:
            return None
        return app, uid, recording_session(run, app, uid)


def recording_session(run, app, uid, rows=2):
    """A named application speaks; a recorded session runs until `rows` rows are on screen."""
    play_speech(run)
    start_session(run, app)
    wait_until(lambda: len(final_rows(app)) >= rows, 120, f"{rows} final rows")
    return [d for _, d in final_rows(app)]


def saved_transcript(run, uid, timeout=90):
    docs = wait_until(lambda: run.emulators.documents(f"users/{uid}/transcriptions"), timeout,
                      "the transcript document in Firestore")
    if len(docs) != 1:
        raise Failure(f"expected one transcript document, found {len(docs)}")
    return next(iter(docs.items()))


def uploaded_wav(run, uid, stamp, timeout=120):
    """Waits for the recording status "uploaded"; returns the stored WAV's bytes, checked whole."""
    wait_until(lambda: (run.emulators.document(f"users/{uid}/recordings/{stamp}") or {}).get("status") == "uploaded",
               timeout, "the recording status \u201cuploaded\u201d")
    data = run.emulators.object_bytes(f"users/{uid}/recordings_src/rec_{stamp}.wav")
    if not wav_is_complete(data) or len(data) < 44 + 48 * 1000:
        raise Failure(f"the uploaded WAV is not a complete recording ({len(data)} bytes)")
    return data


def close_while_recording(run):
    """The window is closed while a session records: the rows are saved, the WAV is complete and
    reaches storage (after the next start if the upload had not finished)."""
    started = signed_in_and_recording(run)
    if not started:
        return
    app, uid, shown = started
    with run.step("close the window while recording"):
        code = run.close_window()
        if code != 0:
            raise Failure(f"the application exited with {code}")
    with run.step("the transcript is saved with the rows shown"):
        _, doc = saved_transcript(run, uid)
        saved = [s.get("text") for s in doc.get("segments", [])]
        if any(t not in saved for t in shown):
            raise Failure(f"rows shown before the close are missing from the saved transcript: {shown} vs {saved}")
    with run.step("the local WAV is complete"):
        for wav in Path(run.desktop.env["XDG_DATA_HOME"]).rglob("*.wav"):
            if not wav_is_complete(wav.read_bytes()):
                raise Failure(f"{wav} is not a complete WAV file")
    with run.step("the recording is uploaded, after the next start if need be"):
        app = run.start_nolv()
        app.wait(BUTTON, name="Profile", timeout=120)  # the keyring kept the sign-in
        uploaded_wav(run, uid, doc["recordingStamp"])
    with run.step("sign out"):
        sign_out(app)


def killed_while_recording(run):
    """nolv is killed (SIGKILL) while a session records: at the next start the session comes back
    as a transcript titled as interrupted, with every row shown before the kill, in the sidebar
    and in the cloud, and its recording, its header repaired, is uploaded whole."""
    started = signed_in_and_recording(run)
    if not started:
        return
    app, uid, shown = started
    with run.step("nolv is killed while recording; nothing reaches the cloud"):
        run.kill_nolv()
        for player in run.players:
            run.desktop.processes.stop(player)
        if run.emulators.documents(f"users/{uid}/transcriptions"):
            raise Failure("a transcript reached Firestore although the session never stopped")
    with run.step("the next start recovers the session as an interrupted transcription", SIDEBAR):
        restart_at = time.monotonic()
        app = run.start_nolv()
        app.wait(BUTTON, name="Profile", timeout=120)  # the keyring kept the sign-in
        tile = wait_until(lambda: next((t for t in saved_tiles(app) if t.name.startswith("Interrupted transcription of ")), None),
                          60, "the interrupted transcription in the sidebar")
        run.figure("start to the interrupted transcription in the sidebar", f"{time.monotonic() - restart_at:.1f} s")
        _, doc = saved_transcript(run, uid)
        if doc.get("title") != tile.name:
            raise Failure(f"the cloud's title {doc.get('title')!r} is not the sidebar's {tile.name!r}")
        saved = [s.get("text") for s in doc.get("segments", [])]
        if any(t not in saved for t in shown):
            raise Failure(f"rows shown before the kill are missing from the recovered transcript: {shown} vs {saved}")
    with run.step("its recording is uploaded whole"):
        uploaded_wav(run, uid, doc["recordingStamp"])
    with run.step("sign out"):
        sign_out(app)


def network_fails_during_upload(run):
    """The network to storage goes silent when the session stops (as when Wi-Fi drops: no
    answer, no error): the stalled upload request is given up and tried again, the status
    document says "uploading" meanwhile, and the upload finishes once the network is back.
    (A network that refuses outright is the emulators-away case.)"""
    from gate import Gate

    gate = Gate(run.emulators.storage)
    try:
        started = signed_in_and_recording(run, FIREBASE_STORAGE_EMULATOR_HOST=gate.address)
        if not started:
            return
        app, uid, _ = started
        with run.step("the network to storage goes silent; Stop; the stalled upload is tried again"):
            gate.cut(silent=True)
            cut_at = time.monotonic()
            app.press(app.wait(BUTTON, name="Stop"), until=lambda: not app.find(BUTTON, name="Pause"), timeout=60,
                      what="the session to stop")
            _, doc = saved_transcript(run, uid)
            stamp = doc["recordingStamp"]
            status = lambda: (run.emulators.document(f"users/{uid}/recordings/{stamp}") or {}).get("status")
            wait_until(lambda: gate.stalled >= 1, 60, "the upload to send into the silence")
            # A second request into the silence: the first was given up when it stalled (the
            # storage client's transfer timeout is a minute) and the upload tried again.
            wait_until(lambda: gate.stalled >= 2, 180, "the stalled upload to be tried again")
            run.figure("stalled upload request given up and tried again after", f"{time.monotonic() - cut_at:.1f} s")
            if status() != "uploading":
                raise Failure(f"the recording status reads {status()!r} while the upload cannot reach storage")
            if "[uploader][FINAL]" in run.nolv_log():
                raise Failure("the upload gave up although the network was away for a minute only")
        with run.step("the network returns; the upload finishes"):
            gate.restore()
            back_at = time.monotonic()
            uploaded_wav(run, uid, stamp, timeout=180)
            done_at = time.monotonic()
            run.figure("network away", f"{back_at - cut_at:.1f} s")
            run.figure("upload finished after the network returned", f"{done_at - back_at:.1f} s")
        with run.step("sign out"):
            sign_out(app)
    finally:
        gate.close()


def service_refuses_key(run):
    """The speech service refuses the key: Start ends with the error in the notes and can be
    pressed again; nothing is saved."""
    run.start_peers("--reject-key")
    app = run.start_nolv(OPENAI_API_KEY="a-key-the-service-refuses")
    with run.step("sign in"):
        uid = sign_in(run, app)
    with run.step("Start with a refused key shows the error and ends", HOME) as on:
        if not on:
            return
        play_speech(run)
        choose(app, "Sound source", NARRATOR)
        start = app.wait(BUTTON, name="Start")
        wait_until(lambda: app.enabled(start), 30, "Start to be enabled")
        app.press(start, until=lambda: notes_text(app), timeout=120, what="a session note")
        wait_until(lambda: "[error]" in notes_text(app) or "401" in notes_text(app), 120,
                   "the service's refusal in the session notes")
        start = app.wait(BUTTON, name="Start", timeout=60)
        wait_until(lambda: app.enabled(start), 60, "Start to be enabled again")
        if app.find(BUTTON, name="Pause"):
            raise Failure("the session runs although the service refused the key")
        if "a-key-the-service-refuses" in run.nolv_log():
            raise Failure("the key appears in the log")
        if run.emulators.documents(f"users/{uid}/transcriptions"):
            raise Failure("a transcript was saved for a session that never ran")
    with run.step("sign out"):
        sign_out(app)


def audio_app_quits(run):
    """The captured application quits mid-session: the session goes on, the rows so far stay,
    the application's next stream is captured again, and Stop saves everything."""
    started = signed_in_and_recording(run)
    if not started:
        return
    app, uid, _ = started
    with run.step("the application quits; the session and its rows stay"):
        for player in run.players:
            run.desktop.processes.stop(player)
        time.sleep(3)  # let the capture see the stream end before looking
        if not app.find(BUTTON, name="Pause"):
            raise Failure("the session ended when the captured application quit")
        kept = len(final_rows(app))
    with run.step("the application plays again; its audio is transcribed again"):
        play_speech(run)
        wait_until(lambda: len(final_rows(app)) > kept, 120, "a new row from the application's new stream")
    with run.step("Stop saves every row"):
        shown = [d for _, d in final_rows(app)]
        app.press(app.wait(BUTTON, name="Stop"), until=lambda: not app.find(BUTTON, name="Pause"), timeout=60,
                  what="the session to stop")
        _, doc = saved_transcript(run, uid)
        saved = [s.get("text") for s in doc.get("segments", [])]
        if any(t not in saved for t in shown):
            raise Failure(f"rows are missing from the saved transcript: {shown} vs {saved}")
    with run.step("sign out"):
        sign_out(app)


def emulators_go_away(run):
    """The Firebase emulators become unreachable in the middle of a session: the session goes
    on, Stop saves the transcript on this computer at once (the rows stay, it is listed in the
    sidebar, the status line says it is not in the cloud yet), and the transcript reaches the
    cloud by itself, once, when the emulators are back; the recording is uploaded too. (The
    emulators are a fixture shared with other tests, so they are not stopped: relays in front of
    them refuse every connection and drop the open ones, which is what a client sees of a
    stopped server.)"""
    from gate import Gate

    gates = {name: Gate(getattr(run.emulators, name)) for name in ("auth", "firestore", "storage")}
    try:
        started = signed_in_and_recording(run, FIREBASE_AUTH_EMULATOR_HOST=gates["auth"].address,
                                          FIRESTORE_EMULATOR_HOST=gates["firestore"].address,
                                          FIREBASE_STORAGE_EMULATOR_HOST=gates["storage"].address)
        if not started:
            return
        app, uid, _ = started
        with run.step("the emulators go away; the session goes on"):
            for gate in gates.values():
                gate.cut()
            away_at = time.monotonic()
            kept = len(final_rows(app))
            wait_until(lambda: len(final_rows(app)) > kept, 120, "a new row while the emulators are away")
        with run.step("Stop: the transcript is saved on this computer at once and listed, the rows stay"):
            shown = [d for _, d in final_rows(app)]
            for player in run.players:
                run.desktop.processes.stop(player)
            stop_at = time.monotonic()
            app.press(app.wait(BUTTON, name="Stop"),
                      until=lambda: not any(app.find(BUTTON, name=n) for n in ("Pause", "Stop", "Retry save")), timeout=60,
                      what="the session to end")
            run.figure("Stop to the session ended", f"{time.monotonic() - stop_at:.1f} s")
            if "Save failed" in notes_text(app):
                raise Failure(f"the save failed although this computer can keep the transcript: {notes_text(app)!r}")
            # The worker's last words may still add rows during Stop; none may go.
            after = [d for _, d in final_rows(app)]
            if after[:len(shown)] != shown:
                raise Failure(f"rows shown before Stop are gone after the stop: {shown} vs {after}")
            wait_until(lambda: saved_tiles(app), 30, "the saved transcript in the sidebar")
            run.figure("Stop to the transcript in the sidebar", f"{time.monotonic() - stop_at:.1f} s")
            wait_until(lambda: app.find(TEXT, name="Saved on this computer, not in the cloud yet"), 180,
                       "the status line to say the transcript is not in the cloud yet")
            if run.emulators.documents(f"users/{uid}/transcriptions"):
                raise Failure("a transcript reached Firestore although it was unreachable")
        with run.step("the emulators return; the transcript reaches the cloud by itself, once"):
            for gate in gates.values():
                gate.restore()
            back_at = time.monotonic()
            run.figure("emulators away", f"{back_at - away_at:.1f} s")
            _, doc = saved_transcript(run, uid, timeout=360)
            run.figure("transcript in the cloud after the emulators returned", f"{time.monotonic() - back_at:.1f} s")
            saved = [s.get("text") for s in doc.get("segments", [])]
            if any(t not in saved for t in shown):
                raise Failure(f"rows are missing from the saved transcript: {shown} vs {saved}")
            wait_until(lambda: app.find(TEXT, name="Idle"), 120, "the status line to return to \u201cIdle\u201d")
            if [d for _, d in final_rows(app)][:len(shown)] != shown:
                raise Failure("the rows on screen changed when the transcript reached the cloud")
            time.sleep(3)
            if len(run.emulators.documents(f"users/{uid}/transcriptions")) != 1:
                raise Failure("the transcript was saved more than once")
        with run.step("the recording is uploaded and its status document says so"):
            uploaded_wav(run, uid, doc["recordingStamp"], timeout=240)
            run.figure("recording uploaded after the emulators returned", f"{time.monotonic() - back_at:.1f} s")
        with run.step("sign out"):
            sign_out(app)
    finally:
        for gate in gates.values():
            gate.close()


def notes_text(app):
    notes = app.find(TEXT, name="Session notes")
    return app.text_of(notes) if notes else ""


CASES = {
    "journey": journey,
    "close_while_recording": close_while_recording,
    "killed_while_recording": killed_while_recording,
    "network_fails_during_upload": network_fails_during_upload,
    "service_refuses_key": service_refuses_key,
    "audio_app_quits": audio_app_quits,
    "emulators_go_away": emulators_go_away,
}
