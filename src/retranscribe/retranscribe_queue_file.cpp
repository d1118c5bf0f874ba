#include "retranscribe/retranscribe_queue_file.h"

#include "core/exception.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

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
    if (!QDir().mkpath(m_directory))
        throw Exception(QStringLiteral("cannot create the directory %1").arg(m_directory));
    QSaveFile file(m_path);
    // Unbuffered, so that a short write (a full disk) shows in write()'s count instead of
    // letting commit() put a cut file in place.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw Exception(file.errorString());
    const QByteArray bytes = encode(jobs);
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        throw Exception(QStringLiteral("the queue file could not be written whole"));
    }
    if (!file.commit())
        throw Exception(file.errorString());
}

QByteArray RetranscribeQueueFile::encode(const QList<RetranscribeJob> &jobs)
{
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const RetranscribeJob &job : jobs)
        array.push_back(job.toJson());
    const std::string text = array.dump();
    return QByteArray(text.data(), qsizetype(text.size()));
}

} // namespace nolv::retranscribe
