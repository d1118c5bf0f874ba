find_package(Qt6 6.4 REQUIRED COMPONENTS
  Core Gui Qml Quick QuickControls2 Network WebSockets HttpServer Multimedia Test Concurrent Sql)
find_package(QCoro6 0.8 REQUIRED COMPONENTS Core Network WebSockets)
find_package(Protobuf REQUIRED)
find_package(gRPC CONFIG REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(Qt6Keychain REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
if(NOLV_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(NOLV_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

qt_standard_project_setup()

# Every library and executable of the project gets the same warnings.
function(nolv_target_defaults target)
  target_compile_features(${target} PUBLIC cxx_std_20)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
endfunction()
