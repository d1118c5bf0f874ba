/*
 * Stands in for the transcription endpoint on a local port: each POST to /v1/audio/transcriptions
 * is split from its multipart body into parts, recorded with its headers, and answered by a
 * replaceable handler that gets the request and its index. The default handler, diarize, decodes
 * the uploaded audio, cuts it into stretches of sound, finds each stretch's pitch by counting
 * periods, and names speakers by pitch: known reference clips first, else letters in order of
 * first appearance. While hold is set, answers are kept as pending responders until release writes
 * them, so a test can catch a job in the middle of its request. The route and the port are both
 * set up in the constructor.
 */
#include "fake_transcription_service.h"

#include "audiofile/pcm_source.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryFile>

#include <cmath>
#include <optional>
#include <stdexcept>
#include <vector>

namespace nolv::test {
namespace {

// Sound louder than this (RMS of a 20 ms block) is speech; the recordings' pauses are far below.
constexpr double kSpeechRms = 400.0;
// Loudness and periods are measured per block of this length.
constexpr qint64 kBlockMs = 20;
// Shorter gaps do not end a stretch of speech; shorter stretches are noise.
constexpr qint64 kJoinGapMs = 200;
// Stretches shorter than this are dropped as noise.
constexpr qint64 kShortestMs = 200;
// Two pitches closer than this fraction are one voice.
constexpr double kSameVoice = 0.12;

// Finds a "name=value" item among the ';'-separated pieces; e.g. for form-data; name="file";
// filename="a.wav" and "filename" it gives a.wav. Quotes are stripped only when on both ends; if
// the item is absent the result is empty.
QString headerParameter(const QByteArray &header, const QByteArray &name)
{
    for (const QByteArray &piece : header.split(';')) {
        const QByteArray item = piece.trimmed();
        if (item.startsWith(name + '=')) {
            QByteArray value = item.mid(name.size() + 1);
            if (value.startsWith('"') && value.endsWith('"'))
                value = value.mid(1, value.size() - 2);
            return QString::fromUtf8(value);
        }
    }
    return {};
}

// Each delimiter is "--" plus the boundary; a part runs from the line after one delimiter to the
// CRLF before the next. E.g. with boundary b, "--b\r\nH\r\n\r\nX\r\n--b--" yields one part with
// header H and body X.
QList<FakeTranscriptionService::Part> parseMultipart(const QByteArray &body, const QByteArray &contentType)
{
    QList<FakeTranscriptionService::Part> parts;
    const QByteArray boundary = "--" + headerParameter(contentType, "boundary").toUtf8();
    // No boundary parameter leaves only "--", and nothing is parsed.
    if (boundary.size() <= 2)
        return parts;
    qsizetype at = body.indexOf(boundary);
    while (at >= 0) {
        const qsizetype start = at + boundary.size();
        // The closing delimiter carries "--" right after the boundary.
        if (body.mid(start, 2) == "--")
            break;
        const qsizetype next = body.indexOf("\r\n" + boundary, start);
        // A part with no delimiter after it is dropped.
        if (next < 0)
            break;
        const QByteArray chunk = body.mid(start + 2, next - start - 2);
        // Headers end at the first blank line; the body follows it.
        const qsizetype split = chunk.indexOf("\r\n\r\n");
        FakeTranscriptionService::Part part;
        // Lines are split on '\n' and trimmed, which also removes the '\r'.
        for (const QByteArray &line : chunk.left(split).split('\n')) {
            const QByteArray trimmed = line.trimmed();
            if (trimmed.toLower().startsWith("content-disposition:")) {
                part.name = headerParameter(trimmed, "name");
                part.fileName = headerParameter(trimmed, "filename");
            } else if (trimmed.toLower().startsWith("content-type:")) {
                // 13 is the length of "content-type:".
                part.contentType = QString::fromUtf8(trimmed.mid(13).trimmed());
            }
        }
        part.body = chunk.mid(split + 4);
        parts.append(part);
        // Skips the CRLF so that at points at the next delimiter.
        at = next + 2;
    }
    return parts;
}

// A stretch of sound in a decoded file, with its pitch.
struct Stretch
{
    // Both ends in milliseconds; hz stays 0 until the stretch is closed.
    qint64 startMs = 0;
    qint64 endMs = 0;
    double hz = 0;
};

// The decoder opens a path, so the bytes go to a temporary file first; the caller keeps that file
// alive as long as the source. Its exception is turned into a 500 answer by the route.
std::unique_ptr<audiofile::PcmSource> openBytes(const QByteArray &bytes, QTemporaryFile &file)
{
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush())
        throw std::runtime_error("the fake cannot keep the file");
    return audiofile::openPcmSource(file.fileName());
}

// Stretches of sound with their pitch: periods counted with hysteresis (a period is a rise
// from below -kSwing to above +kSwing), so that coding noise around zero adds none, and
// measured away from the stretch's ends, where a block is only partly sound.
QList<Stretch> stretchesOf(audiofile::PcmSource &source)
{
    // Swing in sample units that counts a period; kEdgeBlocks are left out at each end.
    constexpr double kSwing = 1000;
    constexpr qsizetype kEdgeBlocks = 5;
    const qint64 blockFrames = source.frameAtMs(kBlockMs);
    std::vector<qint16> block(static_cast<size_t>(blockFrames));
    QList<Stretch> stretches;
    std::optional<Stretch> current;
    QList<int> periodsPerBlock; // of the current stretch's sound blocks
    // Silence since the last sound block of the current stretch.
    qint64 silentMs = 0;
    // Kept across blocks, so a period that spans a block boundary is counted once.
    bool high = false;
    // Keeps the stretch only if long enough; edges are skipped only with more than 20 sound
    // blocks. E.g. 30 blocks leave 20, 0.4 s, and 80 periods there give 200 Hz.
    const auto close = [&] {
        if (current && current->endMs - current->startMs >= kShortestMs) {
            const qsizetype edge = periodsPerBlock.size() > 4 * kEdgeBlocks ? kEdgeBlocks : 0;
            qint64 periods = 0;
            for (qsizetype i = edge; i < periodsPerBlock.size() - edge; ++i)
                periods += periodsPerBlock[i];
            const double seconds = double((periodsPerBlock.size() - 2 * edge) * kBlockMs) / 1000.0;
            current->hz = seconds > 0 ? double(periods) / seconds : 0;
            stretches.append(*current);
        }
        // Reset in every case, kept or dropped.
        current.reset();
        periodsPerBlock.clear();
    };
    // Reads from the start even if the source was read before.
    source.seek(0);
    for (qint64 position = 0;; position += blockFrames) {
        const qint64 got = source.read(block.data(), blockFrames);
        if (got == 0)
            break;
        double sum = 0;
        int periods = 0;
        for (qint64 i = 0; i < got; ++i) {
            const double x = block[size_t(i)];
            sum += x * x;
            // A period counts only on the rise past +kSwing after a fall below -kSwing.
            if (!high && x > kSwing) {
                high = true;
                ++periods;
            } else if (high && x < -kSwing) {
                high = false;
            }
        }
        // RMS over the frames read, so a short last block is judged on its own frames.
        const bool sound = std::sqrt(sum / double(got)) > kSpeechRms;
        const qint64 atMs = source.msAtFrame(position);
        if (sound) {
            if (!current)
                current = Stretch{atMs, atMs, 0};
            // Only sound blocks move the end, so a stretch never ends in silence.
            current->endMs = source.msAtFrame(position + got);
            periodsPerBlock.append(periods);
            silentMs = 0;
        } else if (current) {
            // Silent blocks inside a stretch add no periods and no time to the pitch; ten of them
            // in a row, 200 ms, close it.
            silentMs += kBlockMs;
            if (silentMs >= kJoinGapMs)
                close();
        }
    }
    // Closes a stretch still open at the end of the file.
    close();
    return stretches;
}

// Pitch of the longest stretch in a base64 data URL's audio, read after the first comma; 0 if
// there is no sound, which sameVoice never matches.
double pitchOfClip(const QByteArray &dataUrl)
{
    const qsizetype comma = dataUrl.indexOf(',');
    QTemporaryFile file;
    auto source = openBytes(QByteArray::fromBase64(dataUrl.mid(comma + 1)), file);
    const QList<Stretch> stretches = stretchesOf(*source);
    double best = 0, longest = 0;
    for (const Stretch &s : stretches) {
        if (s.endMs - s.startMs > longest) {
            longest = double(s.endMs - s.startMs);
            best = s.hz;
        }
    }
    return best;
}

// Same voice when both are found and differ by at most 12% of the higher: 200 and 180 Hz are one
// voice, 200 and 170 Hz two.
bool sameVoice(double a, double b)
{
    return a > 0 && b > 0 && std::fabs(a - b) <= kSameVoice * std::max(a, b);
}

} // namespace

// A held answer: the responder moved out of the route, and the reply it will write on release.
struct FakeTranscriptionService::Pending
{
    QHttpServerResponder responder;
    Reply reply;
};

// The text parts in the order they came, each as a name and its value; parts with a file name are
// left out.
QList<QPair<QString, QString>> FakeTranscriptionService::Received::fields() const
{
    QList<QPair<QString, QString>> result;
    for (const Part &part : parts) {
        if (part.fileName.isEmpty())
            result.append({part.name, QString::fromUtf8(part.body)});
    }
    return result;
}

// Every value sent under one name, e.g. the known_speaker_names[] entries.
QStringList FakeTranscriptionService::Received::values(const QString &name) const
{
    QStringList result;
    for (const auto &[key, value] : fields()) {
        if (key == name)
            result << value;
    }
    return result;
}

// The first part named "file"; the pointer is valid only while this request and its parts are
// unchanged.
const FakeTranscriptionService::Part *FakeTranscriptionService::Received::file() const
{
    for (const Part &part : parts) {
        if (part.name == QLatin1String("file"))
            return &part;
    }
    return nullptr;
}

FakeTranscriptionService::FakeTranscriptionService()
    : m_handler([](const Received &request, int) { return diarize(request); })
{
    m_server.route(QStringLiteral("/v1/audio/transcriptions"), QHttpServerRequest::Method::Post,
                   [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
                       Received received;
                       received.authorization = request.value("Authorization");
                       received.contentType = request.value("Content-Type");
                       received.parts = parseMultipart(request.body(), received.contentType);
                       Reply reply;
                       try {
                           // m_count is the number of requests handled before this one, so the
                           // first is index 0.
                           reply = m_handler(received, m_count);
                       } catch (const std::exception &error) {
                           // A handler that throws becomes a plain-text 500, so the client still
                           // gets an answer.
                           reply = Reply{500, QByteArray("fake failed: ") + error.what(), "text/plain"};
                       }
                       // Counted even when the handler failed.
                       ++m_count;
                       // File bodies are dropped from the record unless m_keepFiles is set; the
                       // reply has already been made from them.
                       if (!m_keepFiles) {
                           for (Part &part : received.parts) {
                               if (!part.fileName.isEmpty())
                                   part.body.clear();
                           }
                       }
                       // Recorded before any answer is written, so a held request already counts.
                       m_requests.append(std::move(received));
                       auto pending = std::make_unique<Pending>(Pending{std::move(responder), std::move(reply)});
                       // The responder is kept, not written, until release.
                       if (m_hold) {
                           m_waiting.push_back(std::move(pending));
                           return;
                       }
                       pending->responder.write(pending->reply.body, pending->reply.contentType,
                                                static_cast<QHttpServerResponder::StatusCode>(pending->reply.status));
                   });
    // Port 0 lets the system pick a free port; listen returns 0 if it fails.
    m_port = m_server.listen(QHostAddress::LocalHost, 0);
    if (m_port == 0)
        throw std::runtime_error("the fake transcription service cannot listen");
}

// Defined here, where Pending is complete, as the held answers are owned through unique_ptr.
FakeTranscriptionService::~FakeTranscriptionService() = default;

QUrl FakeTranscriptionService::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
}

void FakeTranscriptionService::hold(bool held)
{
    // Affects later requests only; already held ones wait for release.
    m_hold = held;
}

void FakeTranscriptionService::release()
{
    // Writes held answers in the order their requests came.
    while (!m_waiting.empty()) {
        std::unique_ptr<Pending> pending = std::move(m_waiting.front());
        m_waiting.pop_front();
        pending->responder.write(pending->reply.body, pending->reply.contentType,
                                 static_cast<QHttpServerResponder::StatusCode>(pending->reply.status));
    }
}

FakeTranscriptionService::Reply FakeTranscriptionService::diarize(const Received &request)
{
    const Part *file = request.file();
    // Without a file part there is nothing to decode.
    if (!file)
        return Reply{400, R"({"error":{"message":"no file"}})"};
    QTemporaryFile audio;
    auto source = openBytes(file->body, audio);
    const QList<Stretch> stretches = stretchesOf(*source);

    // Each known name paired with the pitch of its reference clip; a name or reference without a
    // partner is ignored.
    QList<QPair<QString, double>> known;
    const QStringList names = request.values(QStringLiteral("known_speaker_names[]"));
    const QStringList references = request.values(QStringLiteral("known_speaker_references[]"));
    for (qsizetype i = 0; i < names.size() && i < references.size(); ++i)
        known.append({names[i], pitchOfClip(references[i].toLatin1())});

    QList<double> unknownVoices;
    QList<FakeSegment> segments;
    for (const Stretch &stretch : stretches) {
        QString speaker;
        // Each known voice is checked, and the last one that matches names the stretch.
        for (const auto &[name, hz] : known) {
            if (sameVoice(hz, stretch.hz))
                speaker = name;
        }
        // Unknown voices get letters by first appearance, A for the first; a stretch with no pitch
        // matches no voice and gets a new letter.
        if (speaker.isEmpty()) {
            qsizetype voice = 0;
            while (voice < unknownVoices.size() && !sameVoice(unknownVoices[voice], stretch.hz))
                ++voice;
            if (voice == unknownVoices.size())
                unknownVoices.append(stretch.hz);
            speaker = QString(QChar(u'A' + char16_t(voice)));
        }
        // Pitch rounded to tens of Hz for the text, e.g. 213.4 Hz gives "tone 210".
        const long bucket = std::lround(stretch.hz / 10.0) * 10;
        segments.append({stretch.startMs / 1000.0, stretch.endMs / 1000.0, QStringLiteral("tone %1").arg(bucket), speaker});
    }
    return Reply{200, diarizedJson(segments)};
}

QByteArray diarizedJson(const QList<FakeSegment> &segments)
{
    // The segments become objects with ids seg_0, seg_1 and so on, their times in seconds.
    QJsonArray list;
    QStringList texts;
    double duration = 0;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const FakeSegment &s = segments[i];
        list.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("transcript.text.segment")},
                                {QStringLiteral("id"), QStringLiteral("seg_%1").arg(i)},
                                {QStringLiteral("start"), s.start},
                                {QStringLiteral("end"), s.end},
                                {QStringLiteral("text"), s.text},
                                {QStringLiteral("speaker"), s.speaker}});
        texts << s.text;
        // The duration is the latest end among the segments, 0 when there are none.
        duration = std::max(duration, s.end);
    }
    const QJsonObject answer{{QStringLiteral("task"), QStringLiteral("transcribe")},
                             {QStringLiteral("duration"), duration},
                             {QStringLiteral("text"), texts.join(u' ')},
                             {QStringLiteral("segments"), list}};
    // Compact JSON, as one line.
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

} // namespace nolv::test
