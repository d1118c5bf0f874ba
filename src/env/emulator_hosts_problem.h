#pragma once

#include "env/settings.h"

namespace nolv::env {

// Why one of the set emulator hosts cannot be used (each must be "host:port"), in words for
// the user; empty when all can.
QString emulatorHostsProblem(const EmulatorHosts &hosts);

} // namespace nolv::env
