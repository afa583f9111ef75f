// What the search reports and how internal values become printable: the score
// record, the three info records handed to the output listeners, the listener
// set itself and the text form of a move (the win-rate model that scales
// centipawns is core/win_rate.h).
//
// The search never writes text; it fills these records and calls the listeners
// of an UpdateContext, which the front end installs (uci/search_output.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "core/types.h"
#include "core/win_rate.h"

namespace Tarnwick {

class Position;

// A printable score: a mate distance, a tablebase distance or centipawns.
class Score {
 public:
  struct Mate {
    std::int32_t plies;  // > 0: side to move mates; <= 0: side to move is mated
  };
  struct Tablebase {
    std::int32_t plies;  // distance from the tablebase win (>= 0) or loss (<= 0)
    bool win;
  };
  struct Units {
    std::int32_t value;  // centipawns
  };

  Score() = default;
  Score(Mate m) : score(m) {}
  Score(Tablebase t) : score(t) {}
  Score(Units u) : score(u) {}

  template <typename T>
  bool is() const { return std::holds_alternative<T>(score); }
  template <typename T>
  T get() const { return std::get<T>(score); }
  template <typename F>
  decltype(auto) visit(F&& f) const { return std::visit(std::forward<F>(f), score); }

 private:
  std::variant<Units, Mate, Tablebase> score = Units{0};
};

// The root position has no legal move.
struct InfoNoMoves {
  std::int32_t depth;
  Score score;
};

// The root move currently searched by the main thread.
struct InfoCurrMove {
  std::int32_t depth;
  std::string_view currmove;
  std::uint64_t currmovenumber;
};

namespace Search {

// One principal-variation line. The views refer to strings owned by the
// caller and are valid only during the listener call.
struct InfoFull {
  std::int32_t depth;
  Score score;
  std::int32_t sel_depth;
  std::uint64_t multipv;  // 1-based line number
  std::string_view wdl;
  std::string_view bound;  // "", "lowerbound" or "upperbound"
  std::uint64_t time_ms;
  std::uint64_t nodes;
  std::uint64_t nps;
  std::uint64_t tb_hits;
  std::string_view pv;
  std::int32_t hashfull;  // per mille
};

// The five output listener slots. The search manager refers to the facade's
// instance, so a listener replaced there is used by the next report.
// Search::SearchManager exposes this type as SearchManager::UpdateContext.
struct UpdateContext {
  using NoMovesListener = std::function<void(const InfoNoMoves&)>;
  using FullInfoListener = std::function<void(const InfoFull&)>;
  using IterationListener = std::function<void(const InfoCurrMove&)>;
  using BestMoveListener = std::function<void(std::string_view best, std::string_view ponder)>;
  using SearchStartListener = std::function<void()>;

  NoMovesListener on_no_moves;
  FullInfoListener on_full_info;
  IterationListener on_iteration;
  BestMoveListener on_best_move;
  SearchStartListener on_search_start;
};

}  // namespace Search

// "(none)", "0000", or from-square, to-square and a promotion letter. Castling
// (king takes own rook) prints the king's destination unless chess960 is set.
std::string format_move(Move m, bool chess960);

// Internal value -> printable score; the units branch uses to_centipawns.
Score make_score(Value v, const Position& pos);
Score make_score(Value v, int material);

// "mate N" or "cp N".
std::string format_score(const Score& s);

}  // namespace Tarnwick
