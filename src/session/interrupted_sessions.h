#pragma once

#include "session/recording_hand_off.h"

#include <QDateTime>
#include <QStringList>

namespace nolv::store {
class Library;
}

namespace nolv::session {

// The title of a transcript whose session a crash interrupted, with the local time the session
// started: "Interrupted transcription of 2026-12-17 09:05" (parts: "... (part 1 of 2)"). The
// sidebar dates it by its save, at the recovery, so the title keeps the session's own time.
QString interruptedTitle(const QDateTime &startedAt);

// Saves what sessions that never reached their save (nolv killed, a power cut) left in
// `library`: each draft with rows becomes a saved transcript (in parts when long, as at Stop)
// titled interruptedTitle(), with every other field a new transcript gets (language, source,
// and the recording stamp when the session recorded and its WAV file is still in
// `recordingsDirectory`), and, in cloud mode, is pushed like any other; a draft without rows
// is discarded. The WAV file first gets its header fixed from its length (the writer was cut
// off before completing it), then goes to `handOff` (the upload queue; none: it stays where it
// is), with or without a transcript, as at Stop. A draft that cannot be saved is logged and
// stays for the next opening. Returns the ids of the transcripts saved. Meant to run as the
// library opens, before any session of this process uses it.
QStringList recoverInterruptedSessions(store::Library &library, const QString &recordingsDirectory, const RecordingHandOff &handOff);

} // namespace nolv::session
