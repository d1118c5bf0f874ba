#pragma once

#include <QByteArray>
#include <QHttpServer>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <deque>
#include <functional>
#include <memory>

namespace nolv::test {

// Plays the diarizing transcription endpoint (POST /v1/audio/transcriptions, multipart form)
// on 127.0.0.1. By default it listens to the audio it is sent: every stretch of sound between
// pauses becomes one segment whose text names the stretch's pitch ("tone 150"), and voices
// are labelled as the real service labels them: with the name of a known speaker whose
// reference clip has the same pitch, else "A", "B", ... in order of appearance in that
// request. Tests may answer anything instead, and hold answers back.
class FakeTranscriptionService
{
public:
    struct Part
    {
        QString name;
        QString fileName; // empty for text fields
        QString contentType;
        QByteArray body;
    };

    struct Received
    {
        QByteArray authorization;
        QByteArray contentType;
        QList<Part> parts; // in the order sent

        // The text fields, in order, as name and value.
        QList<QPair<QString, QString>> fields() const;
        QStringList values(const QString &name) const;
        // The file part (named "file").
        const Part *file() const;
    };

    struct Reply
    {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
    };
    using Handler = std::function<Reply(const Received &request, int index)>;

    FakeTranscriptionService();
    ~FakeTranscriptionService();

    QUrl baseUrl() const;

    // Answers every request with `handler` (the request's index counts from 0).
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // The default answer: listens to the audio, as described above.
    static Reply diarize(const Received &request);

    // While held, answers wait until release() (in arrival order).
    void hold(bool held);
    void release();
    int waiting() const { return int(m_waiting.size()); }

    // Keep the sent files' bytes in requests() (true by default).
    void setKeepFiles(bool keep) { m_keepFiles = keep; }
    const QList<Received> &requests() const { return m_requests; }
    int requestCount() const { return m_count; }

private:
    struct Pending;
    QHttpServer m_server;
    quint16 m_port = 0;
    Handler m_handler;
    QList<Received> m_requests;
    int m_count = 0;
    bool m_hold = false;
    bool m_keepFiles = true;
    std::deque<std::unique_ptr<Pending>> m_waiting;
};

// A diarized answer body: {"task", "duration", "text", "segments": [{"type", "id", "start",
// "end", "text", "speaker"}]} from (start s, end s, text, speaker).
struct FakeSegment
{
    double start = 0;
    double end = 0;
    QString text;
    QString speaker;
};
QByteArray diarizedJson(const QList<FakeSegment> &segments);

} // namespace nolv::test
