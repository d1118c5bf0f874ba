#pragma once

#include "core/exception.h"

namespace nolv::cloud {

// A failed cloud call. `code` is named as the Firebase clients name it ("object-not-found",
// "unauthorized", "unauthenticated", "permission-denied", "not-found", "aborted",
// "unavailable", ...); the message is the service's text, or ours when it gave none.
class CloudError : public Exception
{
public:
    CloudError(QString code, QString message);

    const QString &code() const noexcept { return m_code; }

private:
    QString m_code;
};

} // namespace nolv::cloud
