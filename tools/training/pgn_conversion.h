// Games played elsewhere (match runners' PGN files) as training data: the
// same records, scores and filters as our own self-play games.
#pragma once

#include "training/game_records.h"
#include "training/pgn_reader.h"

namespace Tarnwick::Training {

// The training record of a finished game: start position from the FEN tag
// (else the standard start; Chess960 when the Variant tag says so), each
// move with the score its comment gives, converted to internal units and
// filtered as self-play filters (SCORE_SKIP without a score, in check, for
// captures and promotions), the result from the game's result, and the
// ending by rule or by adjudication (a Termination tag that says so) when
// the moves or tags show it. Throws PgnError naming the game and the move on
// an unreadable start position, an illegal or ambiguous move, or an
// unfinished game ("*").
GameRecord pgn_to_record(const PgnGame& game);

// A comment score in internal units for the side to move of `pos`: pawns
// through the engine's centipawn scale at the position's material, mate
// distances as mate values, clamped like self-play scores.
std::int16_t internal_score(const CommentScore& score, const Position& pos);

}  // namespace Tarnwick::Training
