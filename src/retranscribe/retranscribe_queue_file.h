#pragma once

#include "retranscribe/retranscribe_job.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace nolv::retranscribe {

// The re-transcription queue on disk: "nolv_retranscribe_queue.json" in a given directory, one
// compact JSON array (no white space between tokens) of the queued jobs in queue order. It is
// always rewritten whole, and atomically: a write that fails or is cut short leaves the
// previous file as it was.
class RetranscribeQueueFile
{
public:
    static constexpr QLatin1StringView fileName{"nolv_retranscribe_queue.json"};

    explicit RetranscribeQueueFile(QString directory);

    const QString &path() const { return m_path; }

    // The jobs read in file order up to the first element that is not a valid job, and the
    // failure, if any. A missing, unreadable or undecodable file, or one that is not an
    // array, yields no jobs.
    struct Contents
    {
        QList<RetranscribeJob> jobs;
        std::optional<QString> error;
    };
    Contents read() const;

    // Replaces the file by `jobs`, creating the directory when needed. Throws nolv::Exception
    // when it could not be written; the old file is then unchanged.
    void write(const QList<RetranscribeJob> &jobs) const;

    static QByteArray encode(const QList<RetranscribeJob> &jobs);

private:
    QString m_directory;
    QString m_path;
};

} // namespace nolv::retranscribe
