#pragma once

#include <QString>

namespace nolv::update {

// The version of this build, from the project's one declaration of it (CMake's
// project(VERSION)); the version that update checks compare against.
QString appVersion();

} // namespace nolv::update
