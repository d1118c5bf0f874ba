#include "core/atomic_file.h"

#include "core/exception.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace nolv {

void writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    const QString directory = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(directory))
        throw Exception(QStringLiteral("cannot create the directory %1").arg(directory));
    QSaveFile file(path);
    // Unbuffered, so that a short write (a full disk) shows in write()'s count: through the
    // buffer Qt 6.4 reports it as success, and commit() would put the cut file in place.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw Exception(file.errorString());
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        throw Exception(QStringLiteral("the queue file could not be written whole"));
    }
    if (!file.commit())
        throw Exception(file.errorString());
}

} // namespace nolv
