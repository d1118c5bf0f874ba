#pragma once

namespace nolv::app {

// Makes the C++ state behind the screens available to QML (module "Nolv.Auth").
void registerQmlTypes();

} // namespace nolv::app
