/*
 * Collects the Firestore field names, content types and fixed text values used by the cloud data
 * model, with one namespace for each kind of record. Each entry is a constexpr QLatin1StringView,
 * so the constants need no allocation and compare directly with QString keys. Several namespaces
 * reuse the same key text, such as createdAt, so the namespace is what tells them apart in code.
 */
#pragma once

#include <QLatin1StringView>

// Field names and fixed values of the cloud documents, defined once for every reader and writer.
namespace nolv::cloud::model {

namespace user {
inline constexpr QLatin1StringView email{"email"};
inline constexpr QLatin1StringView displayName{"displayName"};
// The C++ name is photoUrl but the stored key is spelled "photoURL", so readers and writers must
// use the constant, not the name, as the key.
inline constexpr QLatin1StringView photoUrl{"photoURL"};
inline constexpr QLatin1StringView provider{"provider"};
inline constexpr QLatin1StringView createdAt{"createdAt"};
inline constexpr QLatin1StringView lastLoginAt{"lastLoginAt"};
inline constexpr QLatin1StringView photoMirrorUrl{"photoMirrorUrl"};
// A fixed value rather than a field name, like defaultTitle, autoLanguage and the status and
// content-type entries further down.
inline constexpr QLatin1StringView unknownProvider{"unknown"};
} // namespace user

namespace transcript {
inline constexpr QLatin1StringView title{"title"};
// transcript's createdAt, languageCode and sourceId have the same key text as recording's, so a
// key lookup alone cannot tell which kind of document it reads.
inline constexpr QLatin1StringView createdAt{"createdAt"};
inline constexpr QLatin1StringView languageCode{"languageCode"};
inline constexpr QLatin1StringView sourceId{"sourceId"};
inline constexpr QLatin1StringView segments{"segments"};
inline constexpr QLatin1StringView recordingStamp{"recordingStamp"};
inline constexpr QLatin1StringView recordingSrcPath{"recordingSrcPath"};
inline constexpr QLatin1StringView reTx{"reTx"};
inline constexpr QLatin1StringView defaultTitle{"New Transcription"};
inline constexpr QLatin1StringView autoLanguage{"auto"};
} // namespace transcript

namespace segment {
inline constexpr QLatin1StringView startMs{"startMs"};
inline constexpr QLatin1StringView endMs{"endMs"};
inline constexpr QLatin1StringView text{"text"};
inline constexpr QLatin1StringView speaker{"speaker"};
} // namespace segment

namespace retx {
inline constexpr QLatin1StringView status{"status"};
inline constexpr QLatin1StringView message{"message"};
inline constexpr QLatin1StringView updatedAt{"updatedAt"};
inline constexpr QLatin1StringView completedAt{"completedAt"};
// queued through failed are fixed values, not keys; comparisons against them match exact text,
// case included.
inline constexpr QLatin1StringView queued{"queued"};
inline constexpr QLatin1StringView running{"running"};
inline constexpr QLatin1StringView succeeded{"succeeded"};
inline constexpr QLatin1StringView failed{"failed"};
} // namespace retx

namespace recording {
inline constexpr QLatin1StringView createdAt{"createdAt"};
inline constexpr QLatin1StringView status{"status"};
inline constexpr QLatin1StringView srcPath{"srcPath"};
inline constexpr QLatin1StringView mp3Path{"mp3Path"};
inline constexpr QLatin1StringView mp3Url{"mp3Url"};
inline constexpr QLatin1StringView languageCode{"languageCode"};
inline constexpr QLatin1StringView sourceId{"sourceId"};
inline constexpr QLatin1StringView error{"error"};
// recording's statusQueued and retx's queued hold the same text, as do statusFailed and failed, so
// a status string alone does not say which record it came from.
inline constexpr QLatin1StringView statusQueued{"queued"};
inline constexpr QLatin1StringView statusUploading{"uploading"};
inline constexpr QLatin1StringView statusUploaded{"uploaded"};
inline constexpr QLatin1StringView statusFailed{"failed"};
inline constexpr QLatin1StringView statusEmpty{"empty"};
// Unlike the other values this one contains underscores, and it is compared exactly as written.
inline constexpr QLatin1StringView localFileMissing{"local_file_missing"};
// Standard MIME types, one for WAV and one for MP3 audio.
inline constexpr QLatin1StringView wavContentType{"audio/wav"};
inline constexpr QLatin1StringView mp3ContentType{"audio/mpeg"};
} // namespace recording

// Sits directly in the model namespace, beside no record's field names.
inline constexpr QLatin1StringView avatarContentType{"image/jpeg"};

} // namespace nolv::cloud::model
