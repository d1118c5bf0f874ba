#pragma once

#include <QLoggingCategory>

namespace nolv::search {
// "nolv.search": one "[search] ..." line when a library search fails.
Q_DECLARE_LOGGING_CATEGORY(lcSearch)
}
