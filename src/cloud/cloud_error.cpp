/*
 * Keeps the Firebase-style code beside the message handed to Exception.
 */
#include "cloud/cloud_error.h"

namespace nolv::cloud {

CloudError::CloudError(QString code, QString message)
    : Exception(std::move(message))
    , m_code(std::move(code))
{
}

} // namespace nolv::cloud
