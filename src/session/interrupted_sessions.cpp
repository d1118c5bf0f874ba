/*
 * Recovers drafts left in the library by sessions that ended without a save. Each draft is turned
 * into transcript parts and saved through finishDraft. Any recording the draft made is located,
 * has its header repaired, and is passed to the caller's hand-off. recordingOf finds and repairs
 * the WAV file, interruptedTitle names the result, and recoverInterruptedSessions drives the loop
 * and logs each outcome.
 */
#include "session/interrupted_sessions.h"

#include "core/document_id.h"
#include "core/exception.h"
#include "recorder/pcm_wav_recorder.h"
#include "session/session_log.h"
#include "session/transcript_parts.h"
#include "store/library.h"

#include <QFileInfo>

namespace nolv::session {
namespace {

// The draft's recording, when it made one that is still on disk, its header fixed.
std::optional<QString> recordingOf(const store::Draft &draft, const QString &recordingsDirectory)
{
    // A draft without a recording stamp never recorded, so there is no file to look for.
    if (!draft.session.recordingStamp)
        return std::nullopt;
    // The path is built from the recordings directory and the stamp's text form.
    const QString path = recorder::PcmWavRecorder::recordingPath(recordingsDirectory, draft.session.recordingStamp->toString());
    if (!QFileInfo(path).isFile()) {
        plainLog(QStringLiteral("[stop] the recording of the interrupted session %1 is gone: %2").arg(draft.id, path));
        return std::nullopt;
    }
    try {
        recorder::PcmWavRecorder::repairHeader(path);
    } catch (...) {
        // Handed on all the same: its audio is whole, only the sizes in its header are stale.
        plainLog(QStringLiteral("[stop] the recording's header could not be repaired: ") + describeException(std::current_exception()));
    }
    return path;
}

} // namespace

QString interruptedTitle(const QDateTime &startedAt)
{
    // toLocalTime makes the title show the local clock time, to the minute.
    return QStringLiteral("Interrupted transcription of ") + startedAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QStringList recoverInterruptedSessions(store::Library &library, const QString &recordingsDirectory, const RecordingHandOff &handOff)
{
    QList<store::Draft> drafts;
    // If the drafts cannot be listed, nothing is changed and an empty list is returned.
    try {
        drafts = library.drafts();
    } catch (...) {
        plainLog(QStringLiteral("[stop] interrupted sessions cannot be read: ") + describeException(std::current_exception()));
        return {};
    }
    QStringList saved;
    // as_const stops the range-for from detaching the shared list.
    for (const store::Draft &draft : std::as_const(drafts)) {
        const std::optional<QString> wavPath = recordingOf(draft, recordingsDirectory);
        SessionTranscript session;
        session.uid = library.uid();
        session.languageCode = draft.session.languageCode;
        session.sourceId = draft.session.sourceId;
        session.rows = draft.session.rows;
        // The stamp is kept only when its file was found, so a saved transcript never refers to a
        // recording that is gone.
        session.recordingStamp = wavPath ? draft.session.recordingStamp : std::nullopt;
        session.title = interruptedTitle(draft.startedAt);
        // The parts are built from the draft's own id, with newDocumentId as the source of fresh
        // ids.
        const QList<store::SessionPart> parts = transcriptParts(session, draft.id, &newDocumentId);
        bool kept = false;
        try {
            // A false result means no rows were kept; that case is logged as nothing saved.
            kept = library.finishDraft(draft.id, parts);
        } catch (...) {
            plainLog(QStringLiteral("[stop] interrupted session %1 not saved yet: %2").arg(draft.id, describeException(std::current_exception())));
            // A failed save also skips the hand-off, so the recording stays on disk alongside its
            // draft.
            continue;
        }
        if (kept) {
            // Every part's id is reported, so a long session counts as several saved transcripts.
            for (const store::SessionPart &part : parts)
                saved.append(part.id);
            plainLog(QStringLiteral("[stop] interrupted session saved: id=%1 rows=%2 parts=%3 recording=%4")
                         .arg(draft.id)
                         .arg(session.rows.size())
                         .arg(parts.size())
                         .arg(wavPath.value_or(QStringLiteral("<none>"))));
        } else {
            plainLog(QStringLiteral("[stop] interrupted session %1 had no rows; nothing saved").arg(draft.id));
        }
        // After the save, so that a recording is never handed on twice; as at Stop, a
        // recording goes on even when no transcript was saved.
        if (wavPath && handOff)
            handOff(FinishedRecording{*wavPath, library.uid(), *draft.session.recordingStamp, session.sourceId.value_or(QString()),
                                      session.languageCode});
    }
    // Holds only the ids from drafts whose save succeeded and kept rows.
    return saved;
}

} // namespace nolv::session
