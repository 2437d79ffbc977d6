// The records are declared in the header; this unit keeps the header self-contained.
#include "lol/game_data.hpp"
