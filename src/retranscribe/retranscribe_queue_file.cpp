/*
 * Keeps the re-transcription queue as one JSON array of jobs in a file inside the given directory.
 * read() never throws. It returns the jobs it could parse together with an error text, and a
 * missing file counts as an empty queue. write() encodes every job and hands the bytes to
 * writeFileAtomically.
 */
#include "retranscribe/retranscribe_queue_file.h"

#include "core/atomic_file.h"
#include "core/exception.h"

#include <QDir>
#include <QFile>

namespace nolv::retranscribe {

RetranscribeQueueFile::RetranscribeQueueFile(QString directory)
    : m_directory(std::move(directory))
    , m_path(m_directory + u'/' + fileName)
{
}

RetranscribeQueueFile::Contents RetranscribeQueueFile::read() const
{
    Contents contents;
    QFile file(m_path);
    // A missing file is an empty queue with no error.
    if (!file.exists())
        return contents;
    if (!file.open(QIODevice::ReadOnly)) {
        contents.error = file.errorString();
        return contents;
    }
    const QByteArray bytes = file.readAll();
    nlohmann::ordered_json json;
    try {
        json = nlohmann::ordered_json::parse(bytes.constBegin(), bytes.constEnd());
    } catch (const nlohmann::json::exception &error) {
        contents.error = QString::fromUtf8(error.what());
        return contents;
    }
    if (!json.is_array()) {
        contents.error = QStringLiteral("the queue is not a JSON array");
        return contents;
    }
    // Stops at the first bad element but keeps the jobs before it. The index is 0-based, so
    // "element 2" is the third entry.
    for (std::size_t index = 0; index < json.size(); ++index) {
        try {
            contents.jobs.append(RetranscribeJob::fromJson(json[index]));
        } catch (const Exception &error) {
            contents.error = QStringLiteral("element %1: %2").arg(index).arg(error.message());
            break;
        }
    }
    return contents;
}

void RetranscribeQueueFile::write(const QList<RetranscribeJob> &jobs) const
{
    writeFileAtomically(m_path, encode(jobs));
}

QByteArray RetranscribeQueueFile::encode(const QList<RetranscribeJob> &jobs)
{
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const RetranscribeJob &job : jobs)
        array.push_back(job.toJson());
    // dump() without an indent gives compact, single-line JSON.
    const std::string text = array.dump();
    return QByteArray(text.data(), qsizetype(text.size()));
}

} // namespace nolv::retranscribe
