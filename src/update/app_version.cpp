/*
 * Returns the version string the build defines as NOLV_VERSION; a build that does not define it
 * fails to compile.
 */
#include "update/app_version.h"

#ifndef NOLV_VERSION
#error "NOLV_VERSION is defined by the build from the project's version"
#endif

namespace nolv::update {

QString appVersion()
{
    return QStringLiteral(NOLV_VERSION);
}

} // namespace nolv::update
