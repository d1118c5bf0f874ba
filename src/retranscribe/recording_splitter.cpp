/*
 * Splits a long recording into consecutive pieces and encodes pieces or clips as in-memory MP3.
 * planPieces starts at frame 0. Whenever more than maxFrames remain, it asks quietestPoint for the
 * quietest spot in the window just before the limit and cuts there. quietestPoint seeks the shared
 * PcmSource and reads block by block, so planning moves the source's position. encodePiece and
 * clipDataUrl reuse the same source to produce the audio.
 */
#include "retranscribe/recording_splitter.h"

#include "audiofile/mp3_encoder.h"

#include <QBuffer>

#include <algorithm>
#include <limits>
#include <vector>

namespace nolv::retranscribe {
namespace {

using audiofile::PcmSource;

// The frame at the middle of the quietest stretch within [from, to), later ones winning ties
// so that pieces stay as long as allowed.
qint64 quietestPoint(PcmSource &source, qint64 from, qint64 to, const SplitOptions &options)
{
    // At least one frame per block, so the divisions below never divide by zero.
    const qint64 blockFrames = std::max<qint64>(1, source.frameAtMs(options.blockMs));
    const qint64 blocks = (to - from) / blockFrames;
    // The stretch counts blocks and comes from the ms settings alone: with the defaults, 300 / 20
    // gives 15 blocks. It stays between 1 and the number of blocks in the window.
    const qint64 stretch = std::clamp<qint64>(options.quietStretchMs / std::max<qint64>(1, options.blockMs), 1, std::max<qint64>(1, blocks));
    // A window shorter than one block has nothing to compare, so the cut falls at the limit.
    if (blocks < 1)
        return to;

    // Energy is the sum of squared samples per block. It is compared only against other blocks,
    // never against a threshold.
    std::vector<double> energy(size_t(blocks), 0.0);
    std::vector<qint16> buffer(static_cast<size_t>(blockFrames));
    source.seek(from);
    for (qint64 b = 0; b < blocks; ++b) {
        const qint64 got = source.read(buffer.data(), blockFrames);
        double sum = 0.0;
        for (qint64 i = 0; i < got; ++i)
            sum += double(buffer[size_t(i)]) * double(buffer[size_t(i)]);
        energy[size_t(b)] = sum;
        // A short read means the file ended early. The partial block is kept and the later blocks
        // are dropped, so `count` below can be smaller than `blocks`.
        if (got < blockFrames) {
            energy.resize(size_t(b + 1));
            break;
        }
    }
    const qint64 count = qint64(energy.size());
    // The stretch may exceed what was actually read after a short read.
    const qint64 window = std::min(stretch, count);
    double sum = 0.0;
    for (qint64 b = 0; b < window; ++b)
        sum += energy[size_t(b)];
    double best = sum;
    qint64 bestStart = 0;
    for (qint64 b = window; b < count; ++b) {
        sum += energy[size_t(b)] - energy[size_t(b - window)];
        // `<=` lets a later stretch of equal energy win, which keeps cuts late and pieces long.
        if (sum <= best) {
            best = sum;
            bestStart = b - window + 1;
        }
    }
    // Returns the middle of the winning stretch. For example, with blockFrames 320, window 15 and
    // bestStart 100, the cut is from + 32000 + 2400.
    return from + bestStart * blockFrames + window * blockFrames / 2;
}

} // namespace

QList<PieceSpan> planPieces(PcmSource &source, const SplitOptions &options)
{
    const qint64 total = source.frameCount();
    const qint64 maxFrames = std::max<qint64>(1, source.frameAtMs(options.maxPieceMs));
    // The window is capped at half a piece, so each cut lands at least maxFrames / 2 past its
    // piece's start.
    const qint64 windowFrames = std::min(source.frameAtMs(options.searchWindowMs), maxFrames / 2);
    QList<PieceSpan> pieces;
    qint64 start = 0;
    // Strictly greater: a remainder of exactly maxFrames becomes the last piece.
    while (total - start > maxFrames) {
        const qint64 limit = start + maxFrames;
        qint64 cut = windowFrames > 0 ? quietestPoint(source, limit - windowFrames, limit, options) : limit;
        // Each piece gains at least one frame and never exceeds maxFrames, which guarantees the
        // loop ends.
        cut = std::clamp(cut, start + 1, limit);
        pieces.append({start, cut});
        start = cut;
    }
    pieces.append({start, total});
    return pieces;
}

QByteArray encodePiece(PcmSource &source, const PieceSpan &span, int bitrateKbps)
{
    QByteArray mp3;
    QBuffer out(&mp3);
    out.open(QIODevice::WriteOnly);
    audiofile::encodeMp3(source, span.startFrame, span.endFrame, out, bitrateKbps);
    return mp3;
}

QByteArray clipDataUrl(PcmSource &source, qint64 startMs, qint64 endMs, int bitrateKbps)
{
    // Only the end is clamped to the recording's length; the start is used as given.
    const PieceSpan span{source.frameAtMs(startMs), std::min(source.frameAtMs(endMs), source.frameCount())};
    return QByteArrayLiteral("data:audio/mpeg;base64,") + encodePiece(source, span, bitrateKbps).toBase64();
}

} // namespace nolv::retranscribe
