/*
 * Builds what the realtime transcription client puts on the wire: the socket URL, the single
 * session.update object, and the input_audio_buffer append and commit frames. An append frame is
 * assembled in one preallocated buffer by a table-driven Base64 encoder. The encoder turns each
 * three input bytes into four characters using two look-ups in a 4096-entry pair table that is
 * filled at compile time.
 */
#include "realtime/wire_messages.h"

#include <QUrlQuery>

#include <cstring>

namespace nolv::realtime {

QUrl realtimeEndpoint(const QUrl &baseUrl)
{
    QUrl url = baseUrl;
    // A base given as the service's https address means its wss endpoint.
    if (url.scheme() == QLatin1String("https"))
        url.setScheme(QStringLiteral("wss"));
    else if (url.scheme() == QLatin1String("http"))
        url.setScheme(QStringLiteral("ws"));
    url.setPath(QStringLiteral("/v1/realtime"));
    url.setQuery(QStringLiteral("intent=transcription"));
    return url;
}

Json sessionUpdate(const QString &model, qint64 sampleRate, const std::optional<QString> &language)
{
    Json transcription = Json::object();
    transcription["model"] = model.toStdString();
    if (language && !language->trimmed().isEmpty())
        transcription["language"] = language->toStdString();

    Json input = Json::object();
    input["format"] = Json{{"type", "audio/pcm"}, {"rate", sampleRate}};
    input["transcription"] = std::move(transcription);
    input["turn_detection"] = Json{
        {"type", "server_vad"},
        {"threshold", 0.22},
        {"prefix_padding_ms", 900},
        {"silence_duration_ms", 600},
    };
    input["noise_reduction"] = Json{{"type", "near_field"}};

    Json session = Json::object();
    session["type"] = "transcription";
    session["audio"] = Json{{"input", std::move(input)}};

    Json message = Json::object();
    message["type"] = "session.update";
    message["session"] = std::move(session);
    return message;
}

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters per 12 input bits: three input bytes take two look-ups.
struct PairTable
{
    // Entry i holds the characters for the high six bits and the low six bits of the 12-bit value
    // i.
    char pairs[4096][2];
    constexpr PairTable()
        : pairs{}
    {
        for (int i = 0; i < 4096; ++i) {
            pairs[i][0] = kAlphabet[i >> 6];
            pairs[i][1] = kAlphabet[i & 63];
        }
    }
};
// Because the table is constexpr, its 8 KiB are filled at compile time rather than on first use.
constexpr PairTable kPairs;

// Standard Base64 with padding, written to `out` (4 * ceil(n / 3) bytes).
void encodeBase64(const unsigned char *in, qsizetype n, char *out)
{
    qsizetype i = 0;
    // Each full group becomes one 24-bit value split into two 12-bit halves. For the bytes 0x4D
    // 0x61 0x6E, v = 0x4D616E; v >> 12 = 1238 gives "TW" and v & 0xfff = 366 gives "Fu", so the
    // output is "TWFu".
    for (; i + 3 <= n; i += 3) {
        const quint32 v = (quint32(in[i]) << 16) | (quint32(in[i + 1]) << 8) | quint32(in[i + 2]);
        std::memcpy(out, kPairs.pairs[v >> 12], 2);
        std::memcpy(out + 2, kPairs.pairs[v & 0xfff], 2);
        out += 4;
    }
    const qsizetype rest = n - i;
    // One leftover byte gives two characters and "==". Two leftover bytes give three characters
    // and "=". With no leftover nothing more is written.
    if (rest == 1) {
        const quint32 v = quint32(in[i]) << 16;
        out[0] = kAlphabet[(v >> 18) & 63];
        out[1] = kAlphabet[(v >> 12) & 63];
        out[2] = '=';
        out[3] = '=';
    } else if (rest == 2) {
        const quint32 v = (quint32(in[i]) << 16) | (quint32(in[i + 1]) << 8);
        out[0] = kAlphabet[(v >> 18) & 63];
        out[1] = kAlphabet[(v >> 12) & 63];
        out[2] = kAlphabet[(v >> 6) & 63];
        out[3] = '=';
    }
}

} // namespace

QByteArray appendFrame(const QByteArray &pcm)
{
    static constexpr char prefix[] = R"({"type":"input_audio_buffer.append","audio":")";
    static constexpr char suffix[] = R"("})";
    constexpr qsizetype prefixLen = sizeof(prefix) - 1;
    constexpr qsizetype suffixLen = sizeof(suffix) - 1;
    // The length is rounded up to whole groups, matching exactly what encodeBase64 writes, so
    // every byte of the uninitialized buffer gets filled. For example, 5 PCM bytes give (5 + 2) /
    // 3 = 2 groups, which is 8 characters.
    const qsizetype encodedLen = 4 * ((pcm.size() + 2) / 3);

    QByteArray frame(prefixLen + encodedLen + suffixLen, Qt::Uninitialized);
    char *out = frame.data();
    std::memcpy(out, prefix, prefixLen);
    encodeBase64(reinterpret_cast<const unsigned char *>(pcm.constData()), pcm.size(), out + prefixLen);
    std::memcpy(out + prefixLen + encodedLen, suffix, suffixLen);
    return frame;
}

QByteArray commitFrame()
{
    return QByteArrayLiteral(R"({"type":"input_audio_buffer.commit"})");
}

} // namespace nolv::realtime
