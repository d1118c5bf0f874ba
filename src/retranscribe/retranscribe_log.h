/*
 * Declares lcReTx, the logging category for re-transcription messages.
 */
#pragma once

#include <QLoggingCategory>

namespace nolv::retranscribe {
Q_DECLARE_LOGGING_CATEGORY(lcReTx)
}
