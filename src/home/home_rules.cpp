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
    if (!s.running) {
        r.startLabel = QStringLiteral("Start");
        r.startEnabled = s.sourceSelected && !s.starting && !s.stopping;
    } else {
        r.startLabel = s.paused ? QStringLiteral("Resume") : QStringLiteral("Pause");
        // A stopped session whose save failed is still running: only Stop applies then.
        r.startEnabled = !s.stopping && !s.awaitingSave;
    }
    r.startBusy = s.starting;
    r.stopEnabled = s.running && !s.stopping;
    r.stopBusy = s.stopping;
    r.pausedChipVisible = s.running && s.paused;
    r.sessionInfoVisible = s.running;
    r.exportMenuVisible = !s.running && s.hasRows;
    r.notesVisible = s.hasNotes;
    r.statusText = s.running ? QStringLiteral("Recording\u2026") : QStringLiteral("Idle");
    r.statusActive = s.running;
    return r;
}

} // namespace nolv::home
