// Plays won tablebase endings out to mate over UCI: the engine with
// "SyzygyPath" set (the attacker) against a second engine process without
// tablebases (the defender), from a few KRvK and KQvK start positions, each
// side searching a fixed number of nodes per move. Every move is checked
// against the engine's own move generator, every attacker move must keep the
// win, and the game must end in mate within the distance the tables give for
// the start position: with three pieces and no pawns the only zeroing move of
// a won game is the mate, and the attacker picks among the moves that reach
// it soonest, so no defence can make the game longer.
//
//   tb_conversion --engine build/velmora --syzygy DIR [--nodes N]
//
// Exit status 0 when every game ended in mate within its bound, 1 otherwise,
// 77 when DIR does not exist (nothing to test).
#include <signal.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "core/bitboard.h"
#include "core/movegen.h"
#include "core/position.h"
#include "search/search_info.h"
#include "syzygy/tbprobe.h"
#include "uci_match/game.h"
#include "uci_match/uci_process.h"

using namespace Tarnwick;
using Tarnwick::UciMatch::UciProcess;

namespace {

// The side to move wins in the first three, loses in the others.
const char* const START_POSITIONS[] = {
    "8/2R5/6k1/8/8/1K6/8/8 w - - 0 1",   // KRvK
    "8/8/8/8/8/2k5/3R4/K7 w - - 0 1",    // KRvK, the rook attacked
    "8/8/8/3k4/8/8/8/K5Q1 w - - 0 1",    // KQvK, the king in the centre
    "7K/8/8/8/4k3/8/8/r7 w - - 0 1",     // KRvK, Black attacks
    "8/8/8/4k3/8/8/1q6/4K3 w - - 0 1",   // KQvK, Black attacks
};

// Plays one game; returns whether it ended in mate within the bound with
// every attacker move keeping the win.
bool play(UciProcess& attacker, UciProcess& defender, const std::string& fen, std::uint64_t nodes) {
  std::deque<StateInfo> states(1);
  Position pos;
  pos.set_from_fen(fen, false, states.back());
  Tablebases::TbProbeResult result = Tablebases::TB_PROBE_OK;
  const int dtz = Tablebases::probe_dtz(pos, &result);
  if (result == Tablebases::TB_PROBE_FAIL || dtz == 0) {
    std::cout << fen << ": not a won tablebase position\n";
    return false;
  }
  const Color attacking = dtz > 0 ? pos.side_to_move() : opponent(pos.side_to_move());
  const int bound = std::abs(dtz);  // plies to mate against the best defence

  UciProcess* engines[COLOR_NB];
  engines[attacking] = &attacker;
  engines[opponent(attacking)] = &defender;
  UciMatch::GameSettings settings;
  settings.nodes = nodes;
  settings.adjudication.max_plies = bound;  // a mate on the last ply still counts
  const UciMatch::GameRecord game = UciMatch::play_game(engines, UciMatch::Opening{fen, false}, settings);

  std::string moves;
  for (const auto& m : game.moves) moves += " " + m;
  if (game.fault != UciMatch::Fault::NONE) {
    std::cout << fen << ": " << game.detail << ":" << moves << "\n";
    return false;
  }
  // Every attacker move leaves the defender lost.
  int attacker_moves = 0;
  for (const std::string& text : game.moves) {
    Move chosen = MOVE_NONE;
    for (Move m : MoveList(pos))
      if (format_move(m, false) == text) chosen = m;
    const bool attacker_moved = pos.side_to_move() == attacking;
    attacker_moves += attacker_moved;
    states.emplace_back();
    pos.do_move(chosen, states.back());
    Tablebases::TbProbeResult r = Tablebases::TB_PROBE_OK;
    if (attacker_moved && !MoveList(pos).empty() && Tablebases::probe_wdl(pos, &r) != Tablebases::WDL_LOSS) {
      std::cout << fen << ": the attacker's " << text << " throws the win away:" << moves << "\n";
      return false;
    }
  }
  const bool mate = game.reason == "mate";
  const int plies = int(game.moves.size());
  std::cout << fen << ": " << (mate ? "mate" : game.reason) << " after " << attacker_moves << " attacker moves, " << plies << " plies (bound " << bound << " plies):" << moves << "\n";
  return mate && plies <= bound;
}

}  // namespace

int main(int argc, char** argv) {
  std::string engine = "build/velmora", syzygy;
  std::uint64_t nodes = 2000;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--engine") engine = next();
    else if (a == "--syzygy") syzygy = next();
    else if (a == "--nodes") nodes = std::stoull(next());
    else {
      std::cerr << "usage: tb_conversion --engine PATH --syzygy DIR [--nodes N]\n";
      return 2;
    }
  }
  if (syzygy.empty() || !std::filesystem::is_directory(syzygy)) {
    std::cout << "no tablebase files in '" << syzygy << "': nothing to test\n";
    return 77;
  }

  signal(SIGPIPE, SIG_IGN);
  init_bitboards();
  Position::init();
  Tablebases::init_tablebases(syzygy);

  UciProcess attacker(engine, "the attacker"), defender(engine, "the defender");
  if (!UciMatch::start_uci(attacker, {{"SyzygyPath", syzygy}}) || !UciMatch::start_uci(defender, {})) {
    std::cerr << "an engine did not start\n";
    return 1;
  }
  int failures = 0;
  for (const char* fen : START_POSITIONS) failures += !play(attacker, defender, fen, nodes);

  for (UciProcess* e : {&attacker, &defender}) {
    e->send("quit");
    if (e->wait_exit(10000) != 0) {
      std::cout << e->name() << " did not quit cleanly\n";
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
