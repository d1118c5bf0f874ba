#pragma once

#include "core/pcm_format.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <optional>
#include <variant>

namespace nolv::realtime {

// Messages from the UI to the transcription worker.

// Opens a new session. `model` and `sampleRate` travel for the record; the client uses its
// own fixed values.
struct TWInit
{
    QString apiKey;
    QString model = QStringLiteral("gpt-4o-mini-transcribe");
    qint64 sampleRate = pcm::kSampleRate;
    std::optional<QString> language; // absent: automatic detection
};

// One captured PCM chunk (24000 Hz, mono, s16le). Moved through the port without a copy.
struct TWPcm
{
    QByteArray bytes;
};

struct TWStop
{
};

struct TWDispose
{
};

using TWIn = std::variant<TWInit, TWPcm, TWStop, TWDispose>;

// Messages from the worker to the UI.

struct TWReady
{
};

struct TWPartial
{
    QString delta;
};

// The final text of one segment, in segment order; `text` ends with "\n".
struct TWFinal
{
    qint64 startMs = 0;
    qint64 endMs = 0;
    QString text;
};

struct TWLog
{
    QString line;
};

struct TWError
{
    QString message;
};

struct TWClosed
{
};

// The service dropped the session while streaming and the worker is opening a new one: try
// number `attempt` (from 1) starts in `retryInMs`. `warning` says so in words, on the first
// try of an outage only (empty on later tries). Capture goes on meanwhile; its audio is
// queued. Ends with TWReconnected, or with a TWError when the service refuses the new session
// (transcription then stays off until the next TWInit).
struct TWReconnecting
{
    qint64 attempt = 0;
    qint64 retryInMs = 0;
    QString warning;
};

// A new session replaced the dropped one; the audio of `resentSegments` segments that had no
// transcript yet is being sent again, so their rows still come, at their own times.
struct TWReconnected
{
    qint64 resentSegments = 0;
};

using TWOut = std::variant<TWReady, TWPartial, TWFinal, TWLog, TWError, TWClosed, TWReconnecting, TWReconnected>;

} // namespace nolv::realtime

Q_DECLARE_METATYPE(nolv::realtime::TWOut)
