/*
 * Declares the upload logging category so any including file can log to it.
 */
#pragma once

#include <QLoggingCategory>

namespace nolv::upload {
Q_DECLARE_LOGGING_CATEGORY(lcUpload)
}
