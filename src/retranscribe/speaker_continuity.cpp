/*
 * Keeps one recording's speaker labels stable across its pieces. For each piece, relabel maps the
 * piece's labels onto the recording's labels, clipsWanted then picks where to cut new reference
 * clips from those relabelled rows, and addReference stores each clip cut under the next "known_"
 * name. knownSpeakers hands the stored clips to the next request. m_labels, every label given so
 * far, and m_references, at most four clips, are the state carried from piece to piece.
 */
#include "retranscribe/speaker_continuity.h"

#include <algorithm>

namespace nolv::retranscribe {

QList<KnownSpeaker> SpeakerContinuity::knownSpeakers() const
{
    QList<KnownSpeaker> speakers;
    // Kept in the order the references were added, so the n-th known speaker is always the one
    // named with the n-th letter.
    for (const Reference &reference : m_references)
        speakers.append({reference.name, reference.dataUrl});
    return speakers;
}

bool SpeakerContinuity::hasReference(const QString &label) const
{
    return std::any_of(m_references.begin(), m_references.end(), [&](const Reference &r) { return r.label == label; });
}

QString SpeakerContinuity::freshLabel(const QString &wanted) const
{
    // Takes the first letter A-Z that no voice uses yet, whatever `wanted` is: with A and B used,
    // a new voice also labelled "A" becomes "C".
    for (char16_t letter = u'A'; letter <= u'Z'; ++letter) {
        const QString candidate(QChar{letter});
        if (!m_labels.contains(candidate))
            return candidate;
    }
    // Only after all 26 letters are taken does it suffix the wanted label with a number from 2:
    // "A2", then "A3". The loop ends because m_labels is finite.
    for (int n = 2;; ++n) {
        const QString candidate = wanted + QString::number(n);
        if (!m_labels.contains(candidate))
            return candidate;
    }
}

QList<TranscriptRow> SpeakerContinuity::relabel(QList<TranscriptRow> rows)
{
    // The table starts from clip name to label, so rows returned as "known_a" get back the label
    // whose clip that is. Every label seen in this piece is added to it, so all rows with one
    // piece label get the same result.
    QHash<QString, QString> pieceLabels;
    for (const Reference &reference : m_references)
        pieceLabels.insert(reference.name, reference.label);
    for (TranscriptRow &row : rows) {
        if (!row.speaker)
            continue;
        const QString &label = *row.speaker;
        auto it = pieceLabels.find(label);
        if (it == pieceLabels.end()) {
            // A label whose voice has a clip would have come back under the clip's name: this
            // is another voice. Without a clip the label is the best guess there is.
            const QString given = hasReference(label) ? freshLabel(label) : label;
            // The given label may already be known, for instance a voice without a clip that keeps
            // its letter from an earlier piece; it is not listed twice.
            if (!m_labels.contains(given))
                m_labels.append(given);
            it = pieceLabels.insert(label, given);
        }
        row.speaker = *it;
    }
    return rows;
}

QList<SpeakerContinuity::Clip> SpeakerContinuity::clipsWanted(const QList<TranscriptRow> &rows) const
{
    QList<Clip> clips;
    for (const TranscriptRow &row : rows) {
        // Held clips plus the ones planned here never pass maxReferences, so with three held at
        // most one new clip is asked for.
        if (m_references.size() + clips.size() >= maxReferences)
            break;
        if (!row.speaker || hasReference(*row.speaker))
            continue;
        if (std::any_of(clips.begin(), clips.end(), [&](const Clip &c) { return c.label == *row.speaker; }))
            continue;
        // The longest row of this label in the piece.
        const TranscriptRow *longest = nullptr;
        for (const TranscriptRow &other : rows) {
            // The row itself has this speaker, so `longest` is never null after this loop.
            if (other.speaker == row.speaker && (!longest || other.endMs - other.startMs > longest->endMs - longest->startMs))
                longest = &other;
        }
        // The margin is cut from both ends and the clip is capped at maxClipMs: a row 1000-12000
        // gives 1150-11150. A row 1000-3200 gives 1150-3050, shorter than minClipMs, so that label
        // gets no clip from this piece.
        const qint64 start = longest->startMs + clipMarginMs;
        const qint64 end = std::min(longest->endMs - clipMarginMs, start + maxClipMs);
        if (end - start >= minClipMs)
            clips.append({*row.speaker, start, end});
    }
    return clips;
}

void SpeakerContinuity::addReference(const QString &label, QByteArray dataUrl)
{
    // Extra or repeated references are dropped without an error, so each label has at most one
    // clip.
    if (m_references.size() >= maxReferences || hasReference(label))
        return;
    // Names follow the reference count: the first is "known_a", the fourth "known_d".
    const QString name = QStringLiteral("known_") + QChar(u'a' + char16_t(m_references.size()));
    m_references.append({label, name, std::move(dataUrl)});
}

} // namespace nolv::retranscribe
