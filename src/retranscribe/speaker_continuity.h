#pragma once

#include "cloud/model/transcript_row.h"
#include "retranscribe/transcription_request.h"

#include <QHash>
#include <QList>
#include <QStringList>

namespace nolv::retranscribe {

// Keeps speaker labels the same across the pieces of one recording. The service names each
// piece's voices on its own ("A", "B" by order of appearance), so once a voice has been heard
// a short clip of it is sent with every later piece under a name of ours ("known_a"), and the
// rows the service gives that name get the voice's first label again. A voice the service
// does not recognise keeps its label, unless that label belongs to a voice with a clip (which
// would have come back under the clip's name): then it gets the first free letter.
class SpeakerContinuity
{
public:
    // The service takes at most four known speakers, each from a clip of 2 to 10 seconds.
    static constexpr int maxReferences = 4;
    static constexpr qint64 minClipMs = 2000;
    static constexpr qint64 maxClipMs = 10000;
    // Kept off both ends of a row, whose times are approximate.
    static constexpr qint64 clipMarginMs = 150;

    // The known speakers to send with the next piece, in the order they were learnt.
    QList<KnownSpeaker> knownSpeakers() const;

    // One piece's rows, with the labels as read from its answer, turned into the recording's
    // labels.
    QList<TranscriptRow> relabel(QList<TranscriptRow> rows);

    // Where to take a clip of each label in `rows` (already relabelled) that has no clip yet,
    // while fewer than four are held: inside that label's longest row long enough for one.
    struct Clip
    {
        QString label;
        qint64 startMs = 0;
        qint64 endMs = 0;
    };
    QList<Clip> clipsWanted(const QList<TranscriptRow> &rows) const;

    void addReference(const QString &label, QByteArray dataUrl);

    const QStringList &labels() const { return m_labels; }

private:
    struct Reference
    {
        QString label;
        QString name;
        QByteArray dataUrl;
    };
    bool hasReference(const QString &label) const;
    QString freshLabel(const QString &wanted) const;

    QStringList m_labels; // every label given so far, in order of first use
    QList<Reference> m_references;
};

} // namespace nolv::retranscribe
