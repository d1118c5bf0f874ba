#pragma once

#include "upload/upload_queue_item.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace nolv::upload {

// The upload queue on disk: "nolv_upload_queue.json" in a given directory, one compact JSON
// array of the entries in queue order. The file is always rewritten whole, and atomically:
// a write that fails or is cut short (full disk, crash) leaves the previous file as it was.
class UploadQueueFile
{
public:
    static constexpr QLatin1StringView fileName{"nolv_upload_queue.json"};

    explicit UploadQueueFile(QString directory);

    // directory + "/nolv_upload_queue.json"
    const QString &path() const { return m_path; }
    bool exists() const;

    // What reading found: the entries read in file order up to the first failure, and that
    // failure's text. A file that cannot be read or decoded yields no entries.
    struct Contents
    {
        QList<UploadQueueItem> items;
        std::optional<QString> error;
    };
    Contents read() const;

    // Replaces the file's content by `items`, creating the directory when needed. Throws
    // nolv::Exception when the file could not be written; the old file is then unchanged.
    void write(const QList<UploadQueueItem> &items) const;

    // The file's content for `items`: compact JSON, no white space between tokens.
    static QByteArray encode(const QList<UploadQueueItem> &items);

private:
    QString m_directory;
    QString m_path;
};

} // namespace nolv::upload
