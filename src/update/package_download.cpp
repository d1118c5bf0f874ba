/*
 * Downloads, checks and saves one update package. run() streams the body through a BoundedGet
 * straight into a hidden temporary file, capped at the announced length. It then checks the exact
 * length, maps the file to verify the Ed25519 signature, and only then renames it to a free,
 * sanitised name. Because the QTemporaryFile removes itself when it goes out of scope, every throw
 * before the rename leaves nothing behind. cancel() may come before or during run(); m_get is how
 * it reaches the live transfer.
 */
#include "update/package_download.h"

#include "update/bounded_get.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

namespace nolv::update {
namespace {

// A name in `directory` that no file has yet: "name.ext", "name (2).ext", …
QString freePath(const QDir &directory, const QString &fileName, int attempt)
{
    // Attempt 1 is the plain name. Later attempts insert the number before the suffix, e.g.
    // "nolv.deb" at attempt 3 gives "nolv (3).deb".
    if (attempt == 1)
        return directory.filePath(fileName);
    const QFileInfo info(fileName);
    const QString suffix = info.completeSuffix();
    // completeSuffix() is everything after the first dot, so the base is what precedes that dot;
    // the extra -1 drops the dot itself.
    const QString base = suffix.isEmpty() ? fileName : fileName.left(fileName.size() - suffix.size() - 1);
    const QString numbered = QStringLiteral("%1 (%2)").arg(base).arg(attempt);
    return directory.filePath(suffix.isEmpty() ? numbered : numbered + u'.' + suffix);
}

} // namespace

PackageDownload::PackageDownload(QNetworkAccessManager *network, AppcastItem item, QString directory,
                                 std::optional<Ed25519PublicKey> key, QObject *parent)
    : QObject(parent)
    , m_network(network)
    , m_item(std::move(item))
    , m_directory(std::move(directory))
    , m_key(std::move(key))
{
}

QString PackageDownload::fileNameFor(const AppcastItem &item)
{
    QString name = QFileInfo(item.url.path()).fileName();
    // Every character outside this ASCII set, including '/' and spaces, becomes '_', e.g. "nolv
    // 2.deb" gives "nolv_2.deb".
    for (QChar &c : name) {
        const bool safe = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.'
            || c == u'_' || c == u'-' || c == u'+' || c == u'~';
        if (!safe)
            c = u'_';
    }
    // Leading dots are stripped, so the name is never hidden and can never be "." or "..".
    while (name.startsWith(u'.'))
        name.remove(0, 1);
    name = name.left(128);
    if (name.isEmpty())
        name = QStringLiteral("nolv-") + QString(item.version).replace(u'/', u'_');
    return name;
}

void PackageDownload::cancel()
{
    // The flag is kept even before run() creates its transfer; run() checks it right after, so an
    // early cancel still takes effect.
    m_canceled = true;
    if (m_get)
        m_get->cancel();
}

QCoro::Task<QString> PackageDownload::run()
{
    // This is checked before any network traffic, so a build without a key downloads nothing.
    if (!m_key)
        throw SignatureRefused(QStringLiteral("this build has no key to verify updates with (NOLV_UPDATE_PUBLIC_KEY)"));
    const QDir directory(m_directory);
    if (!directory.mkpath(QStringLiteral(".")))
        throw Exception(QStringLiteral("cannot create the folder ") + m_directory);

    // The file is hidden and sits in the target folder, so the final rename stays on one
    // filesystem. It is auto-removed on every exit until setAutoRemove(false).
    QTemporaryFile part(directory.filePath(QStringLiteral(".nolv-update-XXXXXX.part")));
    if (!part.open())
        throw Exception(QStringLiteral("cannot write in %1: %2").arg(m_directory, part.errorString()));

    BoundedGet get(m_network, m_item.url, m_item.length);
    // The BoundedGet lives in this coroutine frame. The QPointer lets cancel() reach it while
    // run() waits, and it nulls itself if a throw destroys `get`.
    m_get = &get;
    // Pieces go straight to disk, so the package is never held in memory. A short write stops the
    // transfer with that reason.
    get.setSink([&part](QByteArrayView piece, QString &error) {
        if (part.write(piece.data(), piece.size()) == piece.size())
            return true;
        error = QStringLiteral("cannot write the download: ") + part.errorString();
        return false;
    });
    const qint64 total = m_item.length;
    connect(&get, &BoundedGet::progress, this, [this, total](qint64 received) { Q_EMIT progress(received, total); });
    if (m_canceled)
        get.cancel();
    co_await get.run();
    m_get.clear();

    // BoundedGet only enforces the upper limit; a shorter body is caught here, e.g. 900 of 1000
    // bytes throws.
    if (get.received() != total)
        throw Exception(QStringLiteral("the download ended after %1 of %2 bytes").arg(get.received()).arg(total));
    // Flushing pushes QFile's buffered bytes to the file, so the mapping below sees all of them.
    if (!part.flush())
        throw Exception(QStringLiteral("cannot write the download: ") + part.errorString());

    uchar *bytes = part.map(0, total);
    if (!bytes)
        throw Exception(QStringLiteral("cannot read the download back: ") + part.errorString());
    const bool verified = m_key->verify(QByteArrayView(reinterpret_cast<const char *>(bytes), total), m_item.edSignature);
    part.unmap(bytes);
    if (!verified)
        throw SignatureRefused(QStringLiteral("the downloaded file does not match its signature; it was deleted"));

    // QTemporaryFile creates owner-only files; this widens that to rw-r--r-- so the saved package
    // reads like a normal download.
    part.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    const QString fileName = fileNameFor(m_item);
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const QString target = freePath(directory, fileName, attempt);
        if (QFileInfo::exists(target))
            continue;
        // QFile::rename does not overwrite, so a name taken after the exists() check fails here
        // and the loop tries the next number.
        if (part.rename(target)) {
            part.setAutoRemove(false);
            co_return target;
        }
    }
    // This is reached only when all 100 names fail; the temporary file is then removed.
    throw Exception(QStringLiteral("cannot save the download in ") + m_directory);
}

} // namespace nolv::update
