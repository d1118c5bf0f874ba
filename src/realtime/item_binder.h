#pragma once

#include <QtGlobal>

#include <deque>
#include <functional>
#include <optional>

namespace nolv::realtime {

// Decides which segment each conversation item of one service session belongs to, from the
// order of commits.
//
// Every commit the client sends is answered once, in send order: by a committed item, or by an
// "input_audio_buffer_commit_empty" error when the buffer holds nothing. The service's own
// speech detection may also commit part or all of a segment's audio while it is appended,
// before that answer, which adds items nobody asked for and that look like answers. So:
// - an item belongs to the oldest segment whose commit has no answer yet, and counts as that
//   answer;
// - an item that arrives when every commit has been answered is a further part of the segment
//   answered last (the service split it), as long as that segment still takes items;
//   otherwise it waits for the next segment;
// - an empty answer right after an item answers the same commit as that item: the service had
//   committed the audio itself, so the client's commit found nothing. That is expected. An
//   empty answer after another one (or first in a session) answers the oldest open commit
//   and means the service got no audio for it.
// A split seen only after a later commit has gone out puts one item a segment late; placement
// is right again from the first answer that arrives with no commit left open, which with
// segments a second or more apart is the next one.
class ItemBinder
{
public:
    // A new session: nothing sent, nothing answered.
    void reset();

    // The client's commit for `slot` went out.
    void commitSent(qint64 slot);

    // An item was committed. Returns the slot it belongs to, or nothing when it must wait for
    // the next segment. `takesItems(slot)` tells whether that segment can still get one.
    std::optional<qint64> placeItem(const std::function<bool(qint64)> &takesItems);

    struct EmptyAnswer
    {
        // The segment whose commit it answered, when one was open.
        std::optional<qint64> slot;
        // It follows the service's own commit of the same audio: nothing went wrong.
        bool expected = false;
    };
    EmptyAnswer emptyAnswer();

    // The commit of `slot` has gone out and has no answer yet.
    bool isOpen(qint64 slot) const;

private:
    std::deque<qint64> m_open; // sent, no answer yet; oldest first
    std::optional<qint64> m_lastAnswered;
    // The last answer was an item, which may have been the service's own part of the segment.
    bool m_lastMayGrow = false;
    bool m_lastAnswerWasItem = false;
};

} // namespace nolv::realtime
