/*
 * Declares lcSidebar so the sidebar's files can log under one category.
 */
#pragma once

#include <QLoggingCategory>

namespace nolv::sidebar {
Q_DECLARE_LOGGING_CATEGORY(lcSidebar)
}
