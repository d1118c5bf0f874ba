#pragma once

#include "cloud/model/transcript_row.h"

#include <QByteArray>
#include <QList>

namespace nolv::exporting {

// The exported files, UTF-8 without byte order mark, every line ended by one line feed.
// Speakers are exported only to WebVTT; each row's text loses its trailing white space.

// One line per row: "[" clock(start) " → " clock(end) "] " text.
QByteArray renderTxt(const QList<TranscriptRow> &rows);

// SubRip: per row its number (from 1), "start --> end", the text and an empty line.
// A missing (negative) time has no SubRip form and is replaced so that cues stay in order:
// a missing start by the previous cue's end (0 for the first cue), a missing end by the next
// row's start when that is known and not earlier, else by the cue's own start. Blank lines
// inside a text are dropped, since a blank line ends a cue for every SubRip reader.
QByteArray renderSrt(const QList<TranscriptRow> &rows);

// WebVTT: "WEBVTT", an empty line, then per row "start --> end", the text and an empty line,
// with the cue times of SubRip written as "HH:MM:SS.mmm". A known speaker opens the text as a
// voice span, "<v Speaker>". "&", "<" and ">" are written as character references, so that
// no text can open a tag or end a cue.
QByteArray renderVtt(const QList<TranscriptRow> &rows);

} // namespace nolv::exporting
