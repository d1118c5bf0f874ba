# Every feature with screens is one QML module: a static library whose C++ types (QML_ELEMENT,
# QML_SINGLETON, QML_UNCREATABLE) and .qml files live in the feature's folder. The modules are
# built into ${CMAKE_BINARY_DIR}/qml (where qmllint and the tools find each other's types) and
# served from the resources under qrc:/qt/qml/<URI as a path>/.
set(QT_QML_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/qml)

# nolv_add_qml_module(<target> URI <uri> [QML_FILES ...] [DEPENDENCIES ...])
# Makes <target> (created here as an empty static library unless it exists) the backing library
# of module <uri>, and registers the CTest test "qmllint_<target>", which fails on any qmllint
# warning in the module's .qml files. A program that shows the module links <target>plugin and
# names it with Q_IMPORT_QML_PLUGIN(<uri with "_" for ".">Plugin).
# A module's own .qml files import the module by name ("import Nolv.SignIn" in src/signin):
# Qt 6.4's implicit import of their own folder brings its .qml types but none of its C++ ones.
function(nolv_add_qml_module target)
  cmake_parse_arguments(M "" "URI" "QML_FILES;DEPENDENCIES" ${ARGN})
  if(NOT TARGET ${target})
    qt_add_library(${target} STATIC)
    nolv_target_defaults(${target})
  endif()
  qt_add_qml_module(${target}
    URI ${M_URI}
    VERSION 1.0
    RESOURCE_PREFIX /qt/qml
    QML_FILES ${M_QML_FILES}
    DEPENDENCIES QtQuick ${M_DEPENDENCIES}
  )
  target_link_libraries(${target} PUBLIC Qt6::Qml Qt6::Quick)
  if(M_QML_FILES AND NOLV_BUILD_TESTS)
    # Qt's own "<target>_qmllint" build target knows the module's import paths and resources;
    # the test runs it. Only these tests run the build tool, one at a time.
    add_test(NAME qmllint_${target}
      COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target ${target}_qmllint)
    set_tests_properties(qmllint_${target} PROPERTIES LABELS qmllint RESOURCE_LOCK nolv_build_tree)
  endif()
endfunction()
