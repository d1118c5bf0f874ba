#pragma once

#include <QByteArray>
#include <QString>

namespace nolv {

// Replaces the file at `path` with `bytes` as one step: readers see the old contents or the
// new ones, never a cut file. Creates `path`'s folder. Throws Exception when the folder cannot
// be made or the bytes cannot be written whole (a full disk included).
void writeFileAtomically(const QString &path, const QByteArray &bytes);

} // namespace nolv
