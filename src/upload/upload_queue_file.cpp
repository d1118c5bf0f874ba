/*
 * Reads and writes the upload queue file. read() decodes the JSON array entry by entry into
 * UploadQueueItem values and keeps those parsed before the first bad one. write() encodes the
 * whole list and hands it to writeFileAtomically, so each save replaces the file in one step.
 */
#include "upload/upload_queue_file.h"

#include "core/atomic_file.h"
#include "core/exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace nolv::upload {

UploadQueueFile::UploadQueueFile(QString directory)
    : m_directory(std::move(directory))
    , m_path(m_directory + u'/' + fileName)
{
}

bool UploadQueueFile::exists() const
{
    return QFileInfo::exists(m_path);
}

UploadQueueFile::Contents UploadQueueFile::read() const
{
    Contents contents;
    QFile file(m_path);
    // A missing or unreadable file returns only the error text, with no entries.
    if (!file.open(QIODevice::ReadOnly)) {
        contents.error = file.errorString();
        return contents;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        contents.error = file.errorString();
        return contents;
    }
    nlohmann::ordered_json json;
    try {
        json = nlohmann::ordered_json::parse(bytes.constBegin(), bytes.constEnd());
    } catch (const nlohmann::json::exception &error) {
        contents.error = QString::fromUtf8(error.what());
        return contents;
    }
    // Valid JSON that is not an array, such as an object or a number, is rejected as a whole.
    if (!json.is_array()) {
        contents.error = QStringLiteral("the queue is not a JSON array");
        return contents;
    }
    for (std::size_t index = 0; index < json.size(); ++index) {
        try {
            contents.items.append(UploadQueueItem::fromJson(json[index]));
        } catch (const Exception &error) {
            contents.error = QStringLiteral("element %1: %2").arg(index).arg(error.message());
            // Stops at the first bad element: for [good, bad, good] the result keeps one entry and
            // reports "element 1: ...".
            break;
        }
    }
    return contents;
}

void UploadQueueFile::write(const QList<UploadQueueItem> &items) const
{
    writeFileAtomically(m_path, encode(items));
}

QByteArray UploadQueueFile::encode(const QList<UploadQueueItem> &items)
{
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const UploadQueueItem &item : items)
        array.push_back(item.toJson());
    // Texts come from QString and so are valid UTF-8; replacing is only a guard against a throw.
    const std::string text = array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

} // namespace nolv::upload
