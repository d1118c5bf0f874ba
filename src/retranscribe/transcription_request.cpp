/*
 * Builds the pieces of a diarized transcription request. It derives the file part's name and
 * content type from a storage path, and lists the form's text fields in the order they are sent.
 */
#include "retranscribe/transcription_request.h"

namespace nolv::retranscribe {

QString TranscriptionRequest::fileNameOf(const QString &storagePath)
{
    // Section -1 takes the text after the last "/", or the whole path when it has none:
    // "a/b/c.wav" gives "c.wav".
    return storagePath.section(u'/', -1);
}

QString TranscriptionRequest::contentTypeFor(const QString &fileName)
{
    // Any other extension, or none, is sent as WAV.
    return fileName.toLower().endsWith(QLatin1String(".mp3")) ? QStringLiteral("audio/mpeg") : QStringLiteral("audio/wav");
}

FormFields TranscriptionRequest::baseFields()
{
    return {
        {QStringLiteral("model"), QString(model)},
        {QStringLiteral("response_format"), QStringLiteral("diarized_json")},
        {QStringLiteral("chunking_strategy"), QStringLiteral("auto")},
        {QStringLiteral("diarize"), QStringLiteral("true")},
        {QStringLiteral("speaker_labels"), QStringLiteral("true")},
        {QStringLiteral("timestamps"), QStringLiteral("segment")},
    };
}

bool TranscriptionRequest::sendsLanguage() const
{
    // The check ignores case, so "AUTO" and "Auto" are not sent, but the sent value keeps its own
    // case.
    return !languageCode.isEmpty() && languageCode.toLower() != QLatin1String("auto");
}

FormFields TranscriptionRequest::fields() const
{
    FormFields result = baseFields();
    if (sendsLanguage())
        result.append({QStringLiteral("language"), languageCode});
    // All names come before all references; the service pairs them by position, so both loops walk
    // knownSpeakers in the same order.
    for (const KnownSpeaker &speaker : knownSpeakers)
        result.append({QStringLiteral("known_speaker_names[]"), speaker.name});
    for (const KnownSpeaker &speaker : knownSpeakers)
        result.append({QStringLiteral("known_speaker_references[]"), QString::fromLatin1(speaker.dataUrl)});
    return result;
}

} // namespace nolv::retranscribe
