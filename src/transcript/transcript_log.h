/*
 * Declares lcTranscript, the logging category for transcript code, for use by other translation
 * units.
 */
#pragma once

#include <QLoggingCategory>

namespace nolv::transcript {
Q_DECLARE_LOGGING_CATEGORY(lcTranscript)
}
