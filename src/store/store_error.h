#pragma once

#include "core/exception.h"

namespace nolv::store {

// A failure of the library on this computer. `code` names the kind, as the cloud clients
// name theirs where the meaning is the same:
//   "not-found"         an update, or a write that must find its document, met none
//   "already-exists"    a create met an existing document
//   "invalid-argument"  a write the document store would refuse (a path outside this user's
//                       library, a server time stamp inside an array, an Add)
//   "failed-precondition" the thing a change was meant for is no longer there as it was (an
//                       undo of a line whose rows were replaced meanwhile)
//   "newer-schema"      the file was written by a newer nolv; it is left untouched
//   "corrupt"           stored data that does not decode
//   "io"                the database failed (open, query, commit); the action was rolled back
class StoreError : public Exception
{
public:
    StoreError(QString code, QString message) : Exception(std::move(message)), m_code(std::move(code)) {}

    const QString &code() const noexcept { return m_code; }

private:
    QString m_code;
};

} // namespace nolv::store
