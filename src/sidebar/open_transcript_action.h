#pragma once

#include "cloud/firestore/field_value.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace nolv::transcript {
class TranscriptView;
}
namespace nolv::player {
class InlinePlayer;
}

namespace nolv::sidebar {

// The home screen's open action: shows a saved transcription picked in the sidebar, loads its
// recording into the inline player and follows its document. Strictly in this order, each
// step finished before the next:
//  1. the transcription becomes the opened one (from now on only its snapshots count);
//  2. the inline player is closed;
//  3. a running live session is stopped and saved;
//  4. the screen leaves the live session (no live text, no notes) for review mode and shows
//     the document's rows;
//  5. the view is asked to scroll to the end;
//  6. the recording is looked up and loaded;
//  7. the document is followed (only while someone is signed in).
// When another transcription is opened (or a new one begun) during a wait, this one stops
// there. A recording that cannot be played leaves the rows on screen and the player hidden,
// says so through `notice`, and the document is still followed.
class OpenTranscriptAction : public QObject
{
    Q_OBJECT
public:
    // What the live session and the account contribute.
    struct Hooks
    {
        // Stops and saves a running live session; done at once when none runs.
        std::function<QCoro::Task<>()> forceStopIfRunning;
        // Leaves the live session for review: not running, no live text, no notes, review mode.
        std::function<void()> enterReview;
        std::function<std::optional<QString>()> currentUid;
    };

    // `view` and `player` must outlive the action.
    OpenTranscriptAction(transcript::TranscriptView &view, player::InlinePlayer &player, Hooks hooks, QObject *parent = nullptr);

    // `fields` is shared, not copied: a transcript's rows can be many.
    QCoro::Task<> open(QString docId, std::shared_ptr<const cloud::FieldMap> fields);
    QCoro::Task<> open(QString docId, cloud::FieldMap fields);
    // The same, started from a click: runs on its own, nothing to wait for.
    void start(const QString &docId, std::shared_ptr<const cloud::FieldMap> fields);

Q_SIGNALS:
    // A transient message for the user.
    void notice(const QString &text);
    // The open action has run to its end (tests, busy indicators).
    void finished(const QString &docId);

private:
    transcript::TranscriptView &m_view;
    player::InlinePlayer &m_player;
    Hooks m_hooks;
};

} // namespace nolv::sidebar
