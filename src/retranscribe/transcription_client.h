#pragma once

#include "retranscribe/transcription_request.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

#include <chrono>

namespace nolv::retranscribe {

// Sends diarized transcription requests to `baseUrl` + "/v1/audio/transcriptions" and reads
// the whole answer. The key goes only over https, or to this machine (local fakes).
class TranscriptionClient
{
public:
    // A request that moves no byte for `inactivityTimeout` (sending, or waiting for the
    // answer) is given up: a silent peer must not hold the queue for ever.
    explicit TranscriptionClient(QUrl baseUrl, std::chrono::milliseconds inactivityTimeout = std::chrono::minutes(10));

    QUrl endpoint() const;

    struct Answer
    {
        int status = 0;
        QString body;
    };

    // Logs the request ("[reTx] REQUEST ", "headers=" with the key shown as "Bearer *****",
    // "fields=" without the language and reference clips, "files="), sends it, and logs the
    // answer ("[reTx] RESPONSE status=", the first 2000 code units of the body). The body is
    // decoded by the charset its content type names; without one, JSON as UTF-8 and anything
    // else as Latin-1. Throws nolv::Exception when no HTTP answer arrives or the endpoint
    // would carry the key in the clear.
    QCoro::Task<Answer> send(TranscriptionRequest request);

    // The body's text as described above.
    static QString decodeBody(const QByteArray &body, const QByteArray &contentType);

private:
    QUrl m_endpoint;
    std::chrono::milliseconds m_inactivityTimeout;
    QNetworkAccessManager m_network;
};

} // namespace nolv::retranscribe
