// The search as seen from outside: the worker with its shared state and
// search manager, the root moves, the skill handicap and the thread vote.
#pragma once

#include "search/best_thread.h"
#include "search/root_move.h"
#include "search/skill.h"
#include "search/worker.h"
