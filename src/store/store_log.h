#pragma once

#include <QLoggingCategory>

namespace nolv::store {
// "nolv.store": one "[store] ..." line per failure of the library on this computer.
Q_DECLARE_LOGGING_CATEGORY(lcStore)
}
