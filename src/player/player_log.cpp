/*
 * Defines the player's logging category; debug messages stay off unless enabled.
 */
#include "player/player_log.h"

namespace nolv::player {
Q_LOGGING_CATEGORY(lcPlayer, "nolv.player", QtInfoMsg)
}
