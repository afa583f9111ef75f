// One game between two UCI engine processes, refereed with the engine's own
// board model: every move is checked for legality, clocks are kept, and the
// game ends on mate, a rule draw, an adjudication or a fault of one side.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/types.h"
#include "uci/openings.h"
#include "uci_match/uci_process.h"

namespace Tarnwick::UciMatch {

using Tarnwick::Opening;

struct TimeControl {
  std::int64_t base_ms = 0, inc_ms = 0;
};

// Ends games early. A rule is off while its move count is 0.
struct Adjudication {
  // Resign: for resign_moves moves of each side in a row both engines agree
  // that one side is ahead by at least resign_cp (each in its own view).
  int resign_cp = 1000, resign_moves = 0;
  // Draw: from ply draw_min_ply on, draw_moves moves of each side in a row
  // with both scores within draw_cp of zero.
  int draw_cp = 10, draw_moves = 0, draw_min_ply = 80;
  // A draw once the game (after the opening) reaches this many plies; 0 = never.
  int max_plies = 0;
};

struct GameSettings {
  std::uint64_t nodes = 0;         // "go nodes N" when non-zero
  std::optional<TimeControl> tc;   // clocks ("wtime ... binc") when set
  bool ponder = false;             // engines ponder on their ponder move (needs tc)
  Adjudication adjudication;
  std::int64_t hang_timeout_ms = 60000;  // waiting for a bestmove beyond the clock
};

enum class Outcome { WHITE_WINS, DRAW, BLACK_WINS };

// What went wrong, if anything. An illegal move or a time loss loses the game
// for `culprit`; a crash, a hang or an abort leaves the game without result.
enum class Fault { NONE, ILLEGAL_MOVE, TIME_LOSS, CRASH, HANG, ABORTED };

// Time one reply took against the time left on its clock when it was asked.
struct ReplyTime {
  std::int64_t used_ms = 0, clock_ms = 1;
  // A larger share of its clock than `other`'s (compared without division).
  bool larger_share_than(const ReplyTime& other) const { return used_ms * other.clock_ms > other.used_ms * clock_ms; }
};

struct GameRecord {
  std::optional<Outcome> result;  // empty after a crash, hang or abort
  std::string reason;             // "mate", "repetition", "resign adjudication", ...
  Fault fault = Fault::NONE;
  Color culprit = WHITE;          // side at fault when fault != NONE
  std::string detail;             // human-readable description of the fault
  std::vector<std::string> moves; // moves played after the opening, in UCI text
  // One per move, as match runners comment moves in PGN: the mover's last
  // reported score and depth and the time used, e.g. "+0.35/12 0.123s".
  std::vector<std::string> comments;
  int illegal_ponder_moves = 0;
  std::int64_t max_overrun_ms = 0;             // worst time used beyond the clock
  std::int64_t min_clock_left_ms = INT64_MAX;  // least time left after a move
  ReplyTime slowest_reply;  // the largest share of its clock a reply used
};

// The score of the last "info ... score" line in `lines`, in centipawns from
// the side to move's view; mate scores map to +-(100000 - distance).
std::optional<int> last_reported_score(const std::vector<std::string>& lines);

// A move comment in match runners' style from the engine's output for the
// move: "+0.35/12 0.123s", "-M3/20 0.050s"; just the time without a score.
std::string move_comment(const std::vector<std::string>& lines, std::int64_t used_ms);

// Plays one game with engines[WHITE] and engines[BLACK] from the opening.
// Both engines get "ucinewgame" first. Checks `abort` (when given) between
// moves and returns with Fault::ABORTED once it is set.
GameRecord play_game(UciProcess* const engines[COLOR_NB], const Opening& opening, const GameSettings& settings,
                     const std::atomic<bool>* abort = nullptr);

// "1-0", "1/2-1/2" or "0-1".
const char* result_text(Outcome o);

}  // namespace Tarnwick::UciMatch
