/*
 * Sends one transcription request as a multipart form to the endpoint built from the base URL, and
 * returns the HTTP status and the decoded body. send logs what it sends, refuses to send the key
 * to a remote plain-http host, builds the text parts and the file part, and awaits the reply
 * within the inactivity timeout. Any HTTP status is returned to the caller; only a missing answer
 * throws. decodeBody picks the body's text encoding from the Content-Type header.
 */
#include "retranscribe/transcription_client.h"

#include "core/exception.h"
#include "retranscribe/retranscribe_log.h"

#include <QCoroNetworkReply>
#include <QFile>
#include <QHostAddress>
#include <QHttpMultiPart>
#include <QNetworkReply>
#include <QStringDecoder>

#include <memory>

namespace nolv::retranscribe {
namespace {

// Caps how much of the body is logged, counted in UTF-16 code units.
constexpr qsizetype kLoggedBodyUnits = 2000;

bool isSafeForKey(const QUrl &url)
{
    if (url.scheme() == QLatin1String("https"))
        return true;
    const QString host = url.host();
    // A plain-http URL is accepted only for "localhost" or a loopback address; any other host, or
    // one that is not an IP address, fails here.
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

QString braced(const FormFields &pairs)
{
    QStringList items;
    for (const auto &[name, value] : pairs)
        items << name + QStringLiteral(": ") + value;
    // Gives "{name: value, ...}" in the fields' order, for the log only.
    return u'{' + items.join(QStringLiteral(", ")) + u'}';
}

QByteArray quoted(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    // Backslashes are escaped first so the ones added for quotes are not doubled again; line
    // breaks are percent-encoded so a name cannot break the part's header.
    bytes.replace('\\', "\\\\").replace('"', "\\\"").replace('\r', "%0D").replace('\n', "%0A");
    return '"' + bytes + '"';
}

QHttpPart textPart(const QString &name, const QString &value)
{
    QHttpPart part;
    part.setRawHeader("Content-Disposition", "form-data; name=" + quoted(name));
    part.setBody(value.toUtf8());
    return part;
}

struct ReplyDeleter
{
    // deleteLater rather than delete, because the reply is a QObject that may still be in use by
    // the event loop.
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};

} // namespace

TranscriptionClient::TranscriptionClient(QUrl baseUrl, std::chrono::milliseconds inactivityTimeout)
    : m_inactivityTimeout(inactivityTimeout)
{
    QString path = baseUrl.path();
    while (path.endsWith(u'/'))
        path.chop(1);
    baseUrl.setPath(path + QStringLiteral("/v1/audio/transcriptions"));
    m_endpoint = baseUrl;
}

QUrl TranscriptionClient::endpoint() const
{
    return m_endpoint;
}

QString TranscriptionClient::decodeBody(const QByteArray &body, const QByteArray &contentType)
{
    const QList<QByteArray> parts = contentType.split(';');
    const QByteArray mediaType = parts.value(0).trimmed().toLower();
    QByteArray charset;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts[i].trimmed();
        // Parameter names are matched in any case, and the value is unquoted and lower-cased:
        // `charset="UTF-8"` gives "utf-8". The last charset parameter wins.
        if (parameter.toLower().startsWith("charset="))
            charset = parameter.mid(8).trimmed().replace('"', "").toLower();
    }
    if (!charset.isEmpty()) {
        // Plain ASCII bodies are decoded as Latin-1, which agrees with ASCII on every ASCII byte.
        if (charset == "us-ascii" || charset == "ascii")
            return QString::fromLatin1(body);
        if (const auto encoding = QStringConverter::encodingForName(charset.constData())) {
            QStringDecoder decoder(*encoding);
            return decoder.decode(body);
        }
    }
    // An unknown or absent charset falls back by media type: "application/json" or
    // "application/problem+json" as UTF-8, "text/html" as Latin-1.
    const bool json = mediaType == "application/json" || mediaType.endsWith("+json");
    return json ? QString::fromUtf8(body) : QString::fromLatin1(body);
}

QCoro::Task<TranscriptionClient::Answer> TranscriptionClient::send(TranscriptionRequest request)
{
    // The log shows only the base fields, so the language and the reference clips' data never
    // appear in it.
    const FormFields loggedFields = TranscriptionRequest::baseFields();
    qCInfo(lcReTx).noquote() << "[reTx] REQUEST " + m_endpoint.toString();
    qCInfo(lcReTx).noquote() << "[reTx] headers=" + braced({{QStringLiteral("Authorization"), QStringLiteral("Bearer *****")}});
    qCInfo(lcReTx).noquote() << "[reTx] fields=" + braced(loggedFields);
    qCInfo(lcReTx).noquote() << QStringLiteral("[reTx] files=[%1 (%2 bytes, %3)]").arg(request.fileName).arg(request.fileSize).arg(request.contentType);
    if (!request.knownSpeakers.isEmpty()) {
        QStringList names;
        for (const KnownSpeaker &speaker : request.knownSpeakers)
            names << QStringLiteral("%1 (%2 bytes)").arg(speaker.name).arg(speaker.dataUrl.size());
        qCInfo(lcReTx).noquote() << "[reTx] known speakers=[" + names.join(QStringLiteral(", ")) + u']';
    }

    // The check comes after logging but before anything is built or sent, so a refused key never
    // leaves the machine.
    if (!isSafeForKey(m_endpoint))
        throw Exception(QStringLiteral("The key is only sent over https, not to ") + m_endpoint.toString(QUrl::RemovePath | QUrl::RemoveQuery));

    auto multipart = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);
    for (const auto &[name, value] : request.fields())
        multipart->append(textPart(name, value));
    QHttpPart filePart;
    filePart.setRawHeader("Content-Disposition", "form-data; name=\"file\"; filename=" + quoted(request.fileName));
    filePart.setRawHeader("Content-Type", request.contentType.toUtf8());
    if (!request.filePath.isEmpty()) {
        // Parented to the multipart, so the file is closed and freed along with it. It is opened
        // here so that a missing file throws before any request is made.
        auto *file = new QFile(request.filePath, multipart.get());
        if (!file->open(QIODevice::ReadOnly))
            throw Exception(QStringLiteral("Cannot read %1: %2").arg(request.filePath, file->errorString()));
        filePart.setBodyDevice(file);
    } else {
        filePart.setBody(request.fileBytes);
    }
    multipart->append(filePart);

    QNetworkRequest http(m_endpoint);
    http.setRawHeader("Authorization", "Bearer " + request.apiKey.toUtf8());
    // The transfer timeout restarts whenever bytes move, so it limits silence, not the total
    // duration.
    http.setTransferTimeout(int(m_inactivityTimeout.count()));
    // If anything below throws, the unique_ptr still schedules the reply for deletion.
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(m_network.post(http, multipart.get()));
    // The multipart must outlive the upload, so ownership passes to the reply and both are freed
    // together.
    multipart.release()->setParent(reply.get());
    co_await qCoro(reply.get()).waitForFinished();

    Answer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Status 0 means no HTTP answer arrived: a network error, a refused connection or the
    // inactivity timeout. Error statuses such as 401 or 500 are returned to the caller instead.
    if (answer.status == 0)
        throw Exception(QStringLiteral("No answer from %1: %2").arg(m_endpoint.toString(QUrl::RemoveQuery), reply->errorString()));
    answer.body = decodeBody(reply->readAll(), reply->rawHeader("Content-Type"));

    const qsizetype k = std::min(answer.body.size(), kLoggedBodyUnits);
    qCInfo(lcReTx).noquote() << QStringLiteral("[reTx] RESPONSE status=%1 len=%2").arg(answer.status).arg(answer.body.size());
    qCInfo(lcReTx).noquote() << QStringLiteral("[reTx] body[0..%1] = ").arg(k) + answer.body.left(k);
    co_return answer;
}

} // namespace nolv::retranscribe
