#pragma once

#include <QLoggingCategory>

namespace nolv::importer {
// The import of local mode's saved emulator data: "nolv.importer". Lines carry the tag "[import]".
Q_DECLARE_LOGGING_CATEGORY(lcImporter)
}
