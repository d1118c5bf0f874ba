/*
 * Declares the player's logging category, lcPlayer, shared across the player's files.
 */
#pragma once

#include <QLoggingCategory>

namespace nolv::player {
Q_DECLARE_LOGGING_CATEGORY(lcPlayer)
}
