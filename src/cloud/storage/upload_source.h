#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <memory>

namespace nolv::cloud {

// The bytes of an upload, read a piece at a time so that a large file never sits in memory.
class UploadSource
{
public:
    virtual ~UploadSource() = default;
    virtual qint64 size() const = 0;
    // Exactly `length` bytes from `offset`; throws CloudError when they cannot be read.
    virtual QByteArray read(qint64 offset, qint64 length) = 0;

    // Opens a local file; throws CloudError when it cannot be read.
    static std::unique_ptr<UploadSource> fromFile(const QString &localFile);
    static std::unique_ptr<UploadSource> fromBytes(QByteArray data);
};

} // namespace nolv::cloud
