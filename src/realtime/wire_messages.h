#pragma once

#include "realtime/text_form.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace nolv::realtime {

// The realtime endpoint under `baseUrl` (scheme and host of the service): path "/v1/realtime",
// query "intent=transcription".
QUrl realtimeEndpoint(const QUrl &baseUrl);

// The one session update sent after opening. "language" is present only when `language` is
// present and not blank after trimming; it is sent untrimmed.
Json sessionUpdate(const QString &model, qint64 sampleRate, const std::optional<QString> &language);

// {"type":"input_audio_buffer.append","audio":"<standard Base64 of pcm>"} as UTF-8 text.
// Built in one buffer: Base64 never needs JSON escaping.
QByteArray appendFrame(const QByteArray &pcm);

// {"type":"input_audio_buffer.commit"}
QByteArray commitFrame();

} // namespace nolv::realtime
