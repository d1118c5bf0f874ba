#include "home/home_rules.h"

namespace nolv::home {

HomeRules rulesFor(const HomeSnapshot &s)
{
    HomeRules r;
    r.captureControlsVisible = !s.reviewMode;
    r.recordRowVisible = !s.reviewMode;
    // Nothing the session was started with changes under it, also while it is starting.
    r.choicesEnabled = !s.running && !s.starting;
    r.sourceHint = s.sourcesEmpty ? QStringLiteral("No audio devices found") : QString();
    // A session whose save failed is over: nothing is captured, its time stands still, and
    // the transcript waits on this computer. Only Stop applies then, as a retry of the save.
    const bool live = s.running && !s.awaitingSave;
    if (!s.running) {
        r.startLabel = QStringLiteral("Start");
        // A finished or opened transcript is on screen: "New transcription" comes first.
        r.startEnabled = s.sourceSelected && !s.starting && !s.stopping && !s.reviewMode;
    } else {
        r.startLabel = s.paused ? QStringLiteral("Resume") : QStringLiteral("Pause");
        r.startEnabled = live && !s.stopping;
    }
    r.startVisible = !s.awaitingSave;
    r.startBusy = s.starting;
    r.stopLabel = s.awaitingSave ? QStringLiteral("Retry save") : QStringLiteral("Stop");
    r.stopEnabled = s.running && !s.stopping;
    r.stopBusy = s.stopping;
    r.pausedChipVisible = live && s.paused;
    r.sessionInfoVisible = live;
    r.exportMenuVisible = (!s.running || s.awaitingSave) && s.hasRows;
    r.notesVisible = s.hasNotes;
    if (s.awaitingSave) {
        r.statusText = QStringLiteral("Not saved yet, kept on this computer");
        r.statusTone = QStringLiteral("warning");
    } else if (s.running) {
        r.statusText = QStringLiteral("Recording\u2026");
        r.statusTone = QStringLiteral("active");
    } else if (s.cloudBehind) {
        r.statusText = QStringLiteral("Saved on this computer, not in the cloud yet");
        r.statusTone = QStringLiteral("warning");
    } else {
        r.statusText = QStringLiteral("Idle");
        r.statusTone = QStringLiteral("idle");
    }
    return r;
}

} // namespace nolv::home
