/*
 * Provides the two UploadSource kinds behind fromFile and fromBytes: one reads ranges of an open
 * local file on demand, the other slices a byte array held in memory. Upload code takes size() and
 * then reads pieces by offset. So the file kind fixes its size when it is opened and refuses any
 * read that comes back short.
 */
#include "cloud/storage/upload_source.h"

#include "cloud/storage/storage_errors.h"

namespace nolv::cloud {
namespace {

class FileSource final : public UploadSource
{
public:
    explicit FileSource(const QString &localFile)
        : m_file(localFile)
    {
        // Failing to open throws from the constructor, so fromFile either returns a readable
        // source or throws.
        if (!m_file.open(QIODevice::ReadOnly))
            throw storage_errors::unknown(QStringLiteral("Cannot read '%1': %2").arg(localFile, m_file.errorString()));
        // The size is fixed when the upload starts; a file that changes under us is refused
        // below rather than uploaded torn.
        m_size = m_file.size();
    }

    qint64 size() const override { return m_size; }

    QByteArray read(qint64 offset, qint64 length) override
    {
        // A failed seek leaves this empty, which the length check below turns into an error.
        QByteArray bytes;
        if (m_file.seek(offset))
            bytes = m_file.read(length);
        // A short read, for example after the file shrank since opening, throws rather than
        // sending a partial chunk.
        if (bytes.size() != length)
            throw storage_errors::unknown(QStringLiteral("Cannot read '%1' at %2: the file changed during the upload")
                                              .arg(m_file.fileName())
                                              .arg(offset));
        return bytes;
    }

private:
    // Stays open for the source's whole life; each read seeks in it.
    QFile m_file;
    qint64 m_size = 0;
};

class BytesSource final : public UploadSource
{
public:
    explicit BytesSource(QByteArray data)
        : m_data(std::move(data))
    {
    }

    qint64 size() const override { return m_data.size(); }
    QByteArray read(qint64 offset, qint64 length) override { return m_data.mid(offset, length); }

private:
    QByteArray m_data;
};

} // namespace

std::unique_ptr<UploadSource> UploadSource::fromFile(const QString &localFile)
{
    return std::make_unique<FileSource>(localFile);
}

std::unique_ptr<UploadSource> UploadSource::fromBytes(QByteArray data)
{
    return std::make_unique<BytesSource>(std::move(data));
}

} // namespace nolv::cloud
