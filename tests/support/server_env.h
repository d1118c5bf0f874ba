#pragma once

#include <QFile>
#include <QString>

namespace nolv::test {

// Puts the KEY=VALUE lines of an env file (the STATE_DIR/server.env that scripts/pulse.sh and
// scripts/pipewire.sh write: PULSE_SERVER=unix:<socket>) into this process's environment.
// False when the file cannot be read.
inline bool applyEnvFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals > 0)
            qputenv(line.left(equals).trimmed().constData(), line.mid(equals + 1).trimmed());
    }
    return true;
}

} // namespace nolv::test
