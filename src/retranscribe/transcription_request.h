#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace nolv::retranscribe {

// A reference clip of one voice, so that the service labels it with `name` again.
struct KnownSpeaker
{
    QString name;
    QByteArray dataUrl; // "data:audio/mpeg;base64,..."
};

using FormFields = QList<QPair<QString, QString>>;

// One diarized transcription request: a multipart form with the text fields in a fixed order
// and one file part named "file".
struct TranscriptionRequest
{
    static constexpr QLatin1StringView model{"gpt-4o-transcribe-diarize"};

    QString apiKey;
    QString languageCode;
    QString fileName;    // the name the file part carries
    QString contentType; // "audio/mpeg" or "audio/wav"
    // The file's content: read from `filePath` as it is sent when set, else `fileBytes`.
    QString filePath;
    QByteArray fileBytes;
    qint64 fileSize = 0;
    // Sent after the other fields, names and references each in this order.
    QList<KnownSpeaker> knownSpeakers;

    // The last "/"-separated part of a storage path.
    static QString fileNameOf(const QString &storagePath);
    // "audio/mpeg" for a name ending in ".mp3" (any case), else "audio/wav".
    static QString contentTypeFor(const QString &fileName);

    // "model", "response_format", "chunking_strategy", "diarize", "speaker_labels",
    // "timestamps", in that order.
    static FormFields baseFields();
    // The language is sent only when it is neither empty nor "auto" in any case, unchanged.
    bool sendsLanguage() const;
    // Every text field in the order sent: the base fields, "language" when sent, then
    // "known_speaker_names[]" for each known speaker and "known_speaker_references[]" for each.
    FormFields fields() const;
};

} // namespace nolv::retranscribe
