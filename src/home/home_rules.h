#pragma once

#include <QString>

namespace nolv::home {

// What the home screen's rules are decided from.
struct HomeSnapshot
{
    bool running = false;    // a live session is running (paused or not, also while it stops)
    bool paused = false;
    bool reviewMode = false; // a finished or opened transcript is shown
    bool starting = false;   // Start is under way
    bool stopping = false;   // Stop is under way
    bool awaitingSave = false; // stopped, the save failed: `running` until it is saved
    bool sourceSelected = false;
    bool sourcesEmpty = true;
    bool hasRows = false;
    bool hasNotes = false;
    // Saved on this computer, and the cloud cannot be reached to take it (writes wait for it).
    bool cloudBehind = false;
};

// Every label, visibility and enabled state of the home screen's controls, in one place.
struct HomeRules
{
    bool captureControlsVisible = true; // source, language, Start, Stop
    bool recordRowVisible = true;
    bool choicesEnabled = true;         // source and language drop-downs, the Record check box
    QString sourceHint;                 // shown in an empty source drop-down
    QString startLabel;                 // "Start", "Pause" or "Resume"
    bool startVisible = true;           // hidden once the session is over but not yet saved
    bool startEnabled = false;
    bool startBusy = false;             // a start is under way
    QString stopLabel;                  // "Stop", or "Retry save" after a failed save
    bool stopEnabled = false;
    bool stopBusy = false;              // a stop is under way
    bool pausedChipVisible = false;
    bool sessionInfoVisible = false;    // level meter and elapsed time
    bool exportMenuVisible = false;
    bool notesVisible = false;
    QString statusText;                 // the sidebar's status line
    QString statusTone;                 // how it is drawn: "idle", "active" (recording) or "warning"

    friend bool operator==(const HomeRules &, const HomeRules &) = default;
};

HomeRules rulesFor(const HomeSnapshot &state);

} // namespace nolv::home
