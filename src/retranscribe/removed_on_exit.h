#pragma once

#include <QFile>
#include <QString>

namespace nolv::retranscribe::detail {

// Removes a temporary file when it goes out of scope, whatever the outcome.
//
// In place of qScopeGuard inside coroutines: GCC 12 destroys the lambda temporary handed to
// qScopeGuard() twice when the guard is a local of a coroutine frame, which frees what the
// lambda captured while it is still in use. This type takes its path by reference, so no
// temporary is made.
class RemovedOnExit
{
public:
    explicit RemovedOnExit(const QString &path) : m_path(path) {}
    ~RemovedOnExit() { QFile::remove(m_path); }
    RemovedOnExit(const RemovedOnExit &) = delete;
    RemovedOnExit &operator=(const RemovedOnExit &) = delete;

private:
    QString m_path;
};

} // namespace nolv::retranscribe::detail
