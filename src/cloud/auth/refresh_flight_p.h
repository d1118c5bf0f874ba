#pragma once

#include <QObject>

#include <exception>

namespace nolv::cloud::detail {

// One ID-token refresh that several idToken() calls wait for together.
class RefreshFlight : public QObject
{
    Q_OBJECT

public:
    std::exception_ptr error;

Q_SIGNALS:
    void settled();
};

} // namespace nolv::cloud::detail
