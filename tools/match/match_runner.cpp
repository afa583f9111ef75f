/*
 * Plays pairs of games on one thread per slot and condenses the results into a tally and a summary
 * text. Each slot starts its own two engines, then keeps drawing pair numbers from a shared atomic
 * counter, plays both games of the pair and records them under the mutex, where the SPRT is also
 * evaluated. Slots end when the numbers run out or the shared stop flag is set by a decided test,
 * an engine failure or an unwritable PGN file. The tally is returned only after all slots are
 * joined.
 */
#include "match/match_runner.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "uci_match/pgn_writer.h"
#include "uci_match/uci_process.h"

namespace Tarnwick::UciMatch {

namespace {

// Infinite values are spelled out with their sign even when sign is false. Otherwise
// fixed(3.14159, 1, true) gives "+3.1".
std::string fixed(double v, int decimals, bool sign = false) {
  if (std::isinf(v)) return v > 0 ? "+inf" : "-inf";
  char buf[64];
  std::snprintf(buf, sizeof buf, sign ? "%+.*f" : "%.*f", decimals, v);
  return buf;
}

std::string elo_text(const ScoreSample& s) {
  auto e = estimate_elo(s);
  if (!e) return "elo -";
  return "elo " + fixed(e->elo, 1, true) + " +- " + fixed(e->error(), 1);
}

class Match {
 public:
  // Members are initialised in declaration order, so started must stay declared before
  // last_progress, which copies it.
  explicit Match(const MatchConfig& c) : config(c), started(Clock::now()), last_progress(started) {}

  MatchTally run() {
    std::vector<std::thread> slots;
    // The slot number is captured by value, since i changes while the new thread starts.
    for (int i = 0; i < config.concurrency; ++i) slots.emplace_back([this, i] { play_slot(i); });
    for (auto& t : slots) t.join();
    // The last pairs may have fallen within the progress interval and gone unprinted, hence the
    // forced line. With no pair recorded both counts are 0 and nothing is printed.
    if (tally.pairs.count() != printed_pairs) print_progress(true);
    return tally;
  }

 private:
  // Starts the engine and lets it search once, so that setting up its network
  // is not charged to the first game's clock and a network that fails to load
  // shows up here.
  std::unique_ptr<UciProcess> start_player(const Player& p, int slot) {
    auto e = std::make_unique<UciProcess>(p.engine, p.label + " (slot " + std::to_string(slot) + ")");
    std::vector<std::string> lines;
    bool ok = start_uci(*e, p.options);
    if (ok) {
      e->send("position startpos");
      e->send("go nodes 1");
      ok = bool(e->wait_for("bestmove", 60000, &lines));
    }
    if (!ok) {
      // If the UCI start-up itself failed, no lines were collected and the message holds only the
      // engine's name.
      std::string why = e->name() + " did not start";
      for (auto& l : lines)
        if (l.find("ERROR") != std::string::npos) why += "\n  " + l;
      set_fatal(why);
      return nullptr;
    }
    return e;
  }

  void play_slot(int slot) {
    auto first = start_player(config.players[0], slot);
    auto second = first ? start_player(config.players[1], slot) : nullptr;
    if (!first || !second) return;

    while (!stop.load()) {
      // The atomic increment hands each number to exactly one slot. A slot that draws a number
      // past the end simply finishes.
      const std::int64_t pair = next_pair++;
      if (pair >= config.max_pairs) break;
      const Opening opening = config.opening(pair);
      // Indexed by game, then by colour: the first player has White in game 0 and Black in game 1,
      // as record_pair assumes.
      UciProcess* const order[2][COLOR_NB] = {{first.get(), second.get()}, {second.get(), first.get()}};
      GameRecord games[2];
      bool complete = true;
      for (int g = 0; g < 2 && complete; ++g) {
        games[g] = play_game(order[g], opening, config.game, &stop);
        const Fault f = games[g].fault;
        // Only a crash or a hang ends the whole match; illegal moves and time losses are counted
        // in record_pair.
        if (f == Fault::CRASH || f == Fault::HANG) set_fatal(games[g].detail);
        complete = games[g].result.has_value();
      }
      // A pair lacking a result is dropped whole, so the tally never holds a game without its
      // colour-swapped partner.
      if (!complete) break;
      record_pair(pair, opening, games);
    }

    for (UciProcess* e : {first.get(), second.get()}) {
      e->send("quit");
      e->wait_exit(5000);
    }
  }

  // Both games must have a result, as it is dereferenced unchecked. The lock is held to the end,
  // which also keeps the output of one pair together.
  void record_pair(std::int64_t pair, const Opening& opening, const GameRecord games[2]) {
    std::lock_guard lock(mutex);
    int points = 0;  // half-points of the first player in the pair
    for (int g = 0; g < 2; ++g) {
      const GameRecord& r = games[g];
      const Color first_colour = g == 0 ? WHITE : BLACK;
      const Outcome first_wins = first_colour == WHITE ? Outcome::WHITE_WINS : Outcome::BLACK_WINS;
      if (*r.result == Outcome::DRAW) tally.games.draws++, points += 1;
      else if (*r.result == first_wins) tally.games.wins++, points += 2;
      else tally.games.losses++;
      if (*r.result == Outcome::WHITE_WINS) tally.white_wins++;
      if (*r.result == Outcome::BLACK_WINS) tally.black_wins++;
      if (r.fault == Fault::ILLEGAL_MOVE) tally.illegal_moves++;
      if (r.fault == Fault::TIME_LOSS) tally.time_losses++;
      tally.illegal_ponder_moves += r.illegal_ponder_moves;
      if (r.fault != Fault::NONE || r.illegal_ponder_moves) std::cout << "pair " << pair + 1 << ": " << r.detail << "\n";
      if (config.show_games)
        std::cout << "pair " << pair + 1 << " game " << g + 1 << ": " << config.players[g].label << " white, "
                  << result_text(*r.result) << " (" << r.reason << ", " << r.moves.size() << " plies) from "
                  << opening.fen << "\n";
    }
    // Points run from 0 to 4: a win and a draw give 2 + 1 = 3, the bucket the summary lists as
    // 3/2.
    tally.pairs.pairs[points]++;
    if (!config.pgn_file.empty()) append_pgn(pair, opening, games);
    if (config.sprt) {
      const auto d = sprt_decision(sprt_llr(sprt_sample(tally.pairs), *config.sprt), *config.sprt);
      if (d != SprtDecision::UNDECIDED) {
        tally.sprt_decision = d;
        stop = true;
      }
    }
    print_progress(false);
  }

  // "Velmora nn-x.nnue": the engine's file name and its network.
  static std::string player_name(const Player& player) {
    std::string name = std::filesystem::path(player.engine).filename();
    for (const auto& [option, value] : player.options)
      if (option == "EvalFile") name += " " + std::filesystem::path(value).filename().string();
    return name;
  }

  // Caller holds the mutex.
  void append_pgn(std::int64_t pair, const Opening& opening, const GameRecord games[2]) {
    // Opened in append mode for each pair under the lock, so the two games stay adjacent.
    // Numbering follows the pair, not the finishing order: pair 3 holds games 7 and 8.
    std::ofstream out(config.pgn_file, std::ios::app);
    for (int g = 0; g < 2; ++g) {
      const PgnTags tags{"Velmora match", player_name(config.players[g]), player_name(config.players[1 - g]),
                         int(2 * pair + g + 1)};
      out << game_pgn(opening, games[g], tags);
    }
    // Sets the fields directly, because set_fatal would lock the mutex the caller already holds.
    if (!out && tally.fatal.empty()) {
      tally.fatal = "cannot write " + config.pgn_file;
      stop = true;
    }
  }

  // Caller holds the mutex (or all slots have ended).
  void print_progress(bool force) {
    if (!force && std::chrono::duration<double>(Clock::now() - last_progress).count() < config.progress_seconds)
      return;
    last_progress = Clock::now();
    printed_pairs = tally.pairs.count();
    const auto& g = tally.games;
    const ScoreSample s = pentanomial_sample(tally.pairs);
    std::ostringstream os;
    os << "pairs " << tally.pairs.count() << "  games " << g.games() << "  +" << g.wins << " =" << g.draws << " -"
       << g.losses;
    if (s.samples) os << "  score " << fixed(100 * s.mean, 1) << "%  " << elo_text(s);
    if (config.sprt)
      os << "  LLR " << fixed(sprt_llr(sprt_sample(tally.pairs), *config.sprt), 2) << " [" << fixed(config.sprt->lower(), 2) << ", "
         << fixed(config.sprt->upper(), 2) << "]";
    os << "  " << ms_since(started) / 1000 << " s";
    std::cout << os.str() << std::endl;
  }

  // Keeps the first reason when several slots fail. Must be called without the mutex held.
  void set_fatal(const std::string& why) {
    std::lock_guard lock(mutex);
    if (tally.fatal.empty()) tally.fatal = why;
    stop = true;
  }

  const MatchConfig& config;
  const Clock::time_point started;
  Clock::time_point last_progress;
  std::int64_t printed_pairs = 0;  // pairs counted in the last progress line
  // Atomic because slots read it without the mutex, both between pairs and through the pointer
  // given to play_game.
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> next_pair{0};
  // Guards tally, last_progress and printed_pairs while slots are running.
  std::mutex mutex;
  MatchTally tally;
};

}  // namespace

MatchTally run_match(const MatchConfig& config) { return Match(config).run(); }

std::string format_summary(const MatchTally& t, const std::optional<SprtBounds>& sprt) {
  std::ostringstream os;
  const auto& g = t.games;
  // The same games seen twice: as scores of whole pairs and as single independent results.
  const ScoreSample penta = pentanomial_sample(t.pairs), tri = trinomial_sample(g);
  os << "Games " << g.games() << " (" << t.pairs.count() << " pairs): first wins " << g.wins << ", draws " << g.draws
     << ", losses " << g.losses << "; white wins " << t.white_wins << ", black wins " << t.black_wins << "\n";
  os << "Pairs by points of the first (0, 1/2, 1, 3/2, 2):";
  for (auto c : t.pairs.pairs) os << " " << c;
  os << "\n";
  if (auto e = estimate_elo(penta)) {
    os << "Elo difference (first - second): " << fixed(e->elo, 1, true) << " +- " << fixed(e->error(), 1)
       << " (95% interval " << fixed(e->lower, 1, true) << " .. " << fixed(e->upper, 1, true)
       << ", pentanomial: variance of the pair scores); score " << fixed(100 * penta.mean, 2) << "%\n";
    auto et = estimate_elo(tri);
    os << "  trinomial model (games as independent samples): " << fixed(et->elo, 1, true) << " +- "
       << fixed(et->error(), 1) << "\n";
  }
  if (sprt) {
    // Computed afresh from the final pair counts, not taken from sprt_decision in the tally.
    const double llr = sprt_llr(sprt_sample(t.pairs), *sprt);
    const auto d = sprt_decision(llr, *sprt);
    os << "SPRT elo0 " << fixed(sprt->elo0, 1) << " elo1 " << fixed(sprt->elo1, 1) << " alpha " << sprt->alpha
       << " beta " << sprt->beta << ": LLR " << fixed(llr, 3) << " (bounds " << fixed(sprt->lower(), 3) << ", "
       << fixed(sprt->upper(), 3) << "; pairs plus one even pseudo-pair): "
       << (d == SprtDecision::H1 ? "H1 accepted" : d == SprtDecision::H0 ? "H0 accepted" : "undecided") << "\n";
  }
  os << "Illegal moves " << t.illegal_moves << ", illegal ponder moves " << t.illegal_ponder_moves
     << ", time losses " << t.time_losses << "\n";
  if (!t.fatal.empty()) os << "Match stopped: " << t.fatal << "\n";
  return os.str();
}

}  // namespace Tarnwick::UciMatch
