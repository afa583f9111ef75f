/*
 * Referees a game between two engine processes, with its own board and clocks as the authority.
 * Each ply first tests whether the game is over, then asks the engine to move, charges its clock,
 * checks the move for legality, records and plays it, and may start pondering. pondering_on links
 * one turn of an engine to its next, showing that a search is still running and needs "ponderhit"
 * or "stop". The engines' info lines supply the scores for adjudication and the move comments.
 */
#include "uci_match/game.h"

#include <cstdio>
#include <deque>
#include <map>
#include <sstream>

#include "core/movegen.h"
#include "core/position.h"
#include "search/search_info.h"

namespace Tarnwick::UciMatch {

namespace {

bool insufficient_material(const Position& pos) {
  if (pos.count(WHITE, PAWN) + pos.count(BLACK, PAWN) + pos.count(WHITE, ROOK) + pos.count(BLACK, ROOK) +
          pos.count(WHITE, QUEEN) + pos.count(BLACK, QUEEN) > 0)
    return false;
  // With no pawns, rooks or queens left, a single minor piece on the whole board is a draw; one on
  // each side plays on.
  return pos.count(WHITE, KNIGHT) + pos.count(WHITE, BISHOP) + pos.count(BLACK, KNIGHT) + pos.count(BLACK, BISHOP) <= 1;
}

// Result by the engines' scores (White's view, one entry per ply, empty where
// an engine reported none), or nothing.
std::optional<Outcome> adjudicate(const std::vector<std::optional<int>>& white_scores, int ply,
                                  const Adjudication& adj, std::string& reason) {
  auto streak = [&](int moves, auto&& holds) {
    // A full move has two entries, so 3 moves need the last 6 plies to agree, which takes both
    // engines. A missing score in that window breaks the streak, and a move count of 0 turns the
    // rule off.
    const std::size_t n = std::size_t(2 * moves);
    if (moves <= 0 || white_scores.size() < n) return false;
    for (std::size_t i = white_scores.size() - n; i < white_scores.size(); ++i)
      if (!white_scores[i] || !holds(*white_scores[i])) return false;
    return true;
  };
  if (streak(adj.resign_moves, [&](int s) { return s >= adj.resign_cp; })) {
    reason = "resign adjudication";
    return Outcome::WHITE_WINS;
  }
  if (streak(adj.resign_moves, [&](int s) { return s <= -adj.resign_cp; })) {
    reason = "resign adjudication";
    return Outcome::BLACK_WINS;
  }
  if (ply >= adj.draw_min_ply && streak(adj.draw_moves, [&](int s) { return std::abs(s) <= adj.draw_cp; })) {
    reason = "draw adjudication";
    return Outcome::DRAW;
  }
  return std::nullopt;
}

std::string go_command(const GameSettings& s, const std::int64_t clock_ms[COLOR_NB], bool ponder) {
  std::string go = ponder ? "go ponder" : "go";
  // The clock and node parts are independent, so a game may use either or both. Both clocks are
  // sent whichever side is to move.
  if (s.tc)
    go += " wtime " + std::to_string(clock_ms[WHITE]) + " btime " + std::to_string(clock_ms[BLACK]) + " winc " +
          std::to_string(s.tc->inc_ms) + " binc " + std::to_string(s.tc->inc_ms);
  if (s.nodes) go += " nodes " + std::to_string(s.nodes);
  return go;
}

Outcome win_for(Color c) { return c == WHITE ? Outcome::WHITE_WINS : Outcome::BLACK_WINS; }

}  // namespace

const char* result_text(Outcome o) {
  return o == Outcome::WHITE_WINS ? "1-0" : o == Outcome::BLACK_WINS ? "0-1" : "1/2-1/2";
}

std::optional<int> last_reported_score(const std::vector<std::string>& lines) {
  // Read from the end, so the latest line with a usable score wins; a malformed score sends the
  // search on to an earlier line.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::istringstream is(*it);
    std::string word;
    is >> word;
    if (word != "info") continue;
    while (is >> word)
      if (word == "score") {
        std::string kind;
        long long v = 0;
        if (!(is >> kind >> v)) break;
        if (kind == "cp") return int(v);
        // Mates are placed far out on the centipawn scale, nearer ones further out: mate in 3
        // gives 99997, and being mated in 3 gives -100000 + 3 = -99997. They can therefore meet
        // the same resign threshold as ordinary scores.
        if (kind == "mate") return v > 0 ? int(100000 - v) : int(-100000 - v);
        break;
      }
  }
  return std::nullopt;
}

std::string move_comment(const std::vector<std::string>& lines, std::int64_t used_ms) {
  char time_text[32];
  std::snprintf(time_text, sizeof time_text, "%.3fs", double(used_ms) / 1000);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::istringstream is(*it);
    std::string word, kind;
    long long depth = 0, value = 0;
    bool scored = false;
    is >> word;
    if (word != "info") continue;
    while (is >> word) {
      if (word == "depth") is >> depth;
      if (word == "score" && is >> kind >> value) scored = kind == "cp" || kind == "mate";
      // The scan ends at the score, so the depth written is one that stands before it. "info depth
      // 12 score cp 35" with 123 ms gives "+0.35/12 0.123s", a form read_comment_score
      // understands.
      if (scored) break;
    }
    if (!scored) continue;
    char score_text[32];
    // The sign goes before the M, so it is written separately from the absolute value. A value of
    // 0 takes the minus sign, as being mated.
    if (kind == "mate")
      std::snprintf(score_text, sizeof score_text, "%sM%lld", value > 0 ? "+" : "-", value > 0 ? value : -value);
    else
      std::snprintf(score_text, sizeof score_text, "%+.2f", double(value) / 100);
    return std::string(score_text) + "/" + std::to_string(depth) + " " + time_text;
  }
  return time_text;
}

GameRecord play_game(UciProcess* const engines[COLOR_NB], const Opening& opening, const GameSettings& s,
                     const std::atomic<bool>* abort) {
  GameRecord rec;
  std::deque<StateInfo> states(1);
  Position pos;
  if (auto err = pos.set_from_fen(opening.fen, opening.chess960, states.back())) {
    rec.fault = Fault::ABORTED;
    rec.detail = "bad opening FEN '" + opening.fen + "'";
    return rec;
  }
  const std::string start_cmd = "position fen " + opening.fen + " moves";
  std::map<Key, int> seen_keys;
  // The start position counts as its own first occurrence for the repetition rule.
  seen_keys[pos.key()]++;

  // Changes rec itself and also returns a copy, so a caller may return the value or ignore it and
  // break. An illegal move or a time loss gives the opponent the win; other faults leave the
  // result as it is.
  auto fail = [&](Fault f, Color culprit, std::string detail) {
    rec.fault = f;
    rec.culprit = culprit;
    rec.detail = engines[culprit]->name() + ": " + detail;
    if (f == Fault::ILLEGAL_MOVE || f == Fault::TIME_LOSS) rec.result = win_for(opponent(culprit));
    return rec;
  };

  for (Color c : {WHITE, BLACK}) {
    UciProcess& e = *engines[c];
    // Sent with false as well, because the process belongs to the caller and may still hold the
    // value from an earlier game.
    e.send(std::string("setoption name UCI_Chess960 value ") + (opening.chess960 ? "true" : "false"));
    e.send("ucinewgame");
    // The "readyok" shows that the engine has handled the commands before it, so setup time is not
    // charged to its first move.
    e.send("isready");
    if (!e.wait_for("readyok", 10000))
      return fail(e.dead() ? Fault::CRASH : Fault::HANG, c, "no readyok after ucinewgame");
  }

  std::int64_t clock_ms[COLOR_NB] = {s.tc ? s.tc->base_ms : 0, s.tc ? s.tc->base_ms : 0};
  std::string pondering_on[COLOR_NB];  // the move each engine is pondering on, if any
  std::vector<std::optional<int>> white_scores;

  // Stops any search still pondering; false when an engine does not answer.
  auto stop_pondering = [&]() {
    for (Color c : {WHITE, BLACK})
      if (!pondering_on[c].empty()) {
        // Cleared before the wait, so a second call does not send another "stop" for the same
        // search.
        pondering_on[c].clear();
        engines[c]->send("stop");
        if (!engines[c]->wait_for("bestmove", 5000)) {
          fail(engines[c]->dead() ? Fault::CRASH : Fault::HANG, c, "no bestmove after stop while pondering");
          return false;
        }
      }
    return true;
  };

  for (int ply = 0;; ++ply) {
    const Color us = pos.side_to_move();
    MoveList legal(pos);
    // Tested before the draw rules, so a mating move that also brings the fifty-move count to 100
    // still wins.
    if (legal.empty()) {
      rec.result = pos.checkers() ? win_for(opponent(us)) : Outcome::DRAW;
      rec.reason = pos.checkers() ? "mate" : "stalemate";
      break;
    }
    // The counter runs in plies, so 100 means fifty moves by each side.
    if (pos.rule50_count() >= 100) { rec.result = Outcome::DRAW; rec.reason = "fifty moves"; break; }
    if (seen_keys[pos.key()] >= 3) { rec.result = Outcome::DRAW; rec.reason = "repetition"; break; }
    if (insufficient_material(pos)) { rec.result = Outcome::DRAW; rec.reason = "insufficient material"; break; }
    if (auto r = adjudicate(white_scores, ply, s.adjudication, rec.reason)) { rec.result = r; break; }
    // A limit of 0 means no limit.
    if (s.adjudication.max_plies && ply >= s.adjudication.max_plies) {
      rec.result = Outcome::DRAW;
      rec.reason = "move limit";
      break;
    }
    if (abort && abort->load()) {
      // The pondering search is ended first. If that fails, its own fault is returned instead of
      // ABORTED.
      if (!stop_pondering()) return rec;
      rec.fault = Fault::ABORTED;
      rec.detail = "match stopped";
      return rec;
    }

    UciProcess& e = *engines[us];
    // The whole game is sent from the opening, so the engine can see earlier positions for
    // repetitions.
    std::string position_cmd = start_cmd;
    for (auto& m : rec.moves) position_cmd += " " + m;

    auto start = Clock::now();
    if (!pondering_on[us].empty()) {
      const std::string expected = pondering_on[us];
      pondering_on[us].clear();
      // The last recorded move is the opponent's reply. On a hit no new position or go is sent:
      // the ponder search carries on with the clock values it was started with.
      if (!rec.moves.empty() && rec.moves.back() == expected) {
        e.send("ponderhit");  // the clock runs from here
      } else {
        e.send("stop");
        // The answer belongs to a position that did not arise. It must be read before the new go,
        // or the wait below would take it for this turn's move.
        if (!e.wait_for("bestmove", 5000))
          return fail(e.dead() ? Fault::CRASH : Fault::HANG, us, "no bestmove after stop while pondering");
        e.send(position_cmd);
        // Restarted so that the time spent ending the wrong search is not charged to the mover.
        start = Clock::now();
        e.send(go_command(s, clock_ms, false));
      }
    } else {
      e.send(position_cmd);
      e.send(go_command(s, clock_ms, false));
    }

    std::vector<std::string> lines;
    // The wait exceeds the clock by the hang timeout, which separates a late reply from none. With
    // 2000 ms left and a timeout of 5000, a reply after 2500 ms is a time loss, while silence for
    // 7000 ms is a hang.
    auto best = e.wait_for("bestmove", (s.tc ? clock_ms[us] : 0) + s.hang_timeout_ms, &lines);
    const std::int64_t used = ms_since(start);
    if (!best) return fail(e.dead() ? Fault::CRASH : Fault::HANG, us, e.dead() ? "died" : "no bestmove");

    if (s.tc) {
      rec.min_clock_left_ms = std::min(rec.min_clock_left_ms, clock_ms[us] - used);
      // The clock is raised to at least 1 ms, so the share is not taken of zero.
      const ReplyTime reply{used, std::max<std::int64_t>(clock_ms[us], 1)};
      if (reply.larger_share_than(rec.slowest_reply)) rec.slowest_reply = reply;
      // Using exactly the time left is still in time. This comes before the legality test, so a
      // late illegal move counts as a time loss.
      if (used > clock_ms[us]) {
        rec.max_overrun_ms = std::max(rec.max_overrun_ms, used - clock_ms[us]);
        rec.reason = "time forfeit";
        fail(Fault::TIME_LOSS, us,
             "lost on time (" + std::to_string(used) + " ms used, " + std::to_string(clock_ms[us]) + " left)");
        break;
      }
      // The increment is added after the test and cannot rescue a late move: 1000 ms left, 400
      // used and an increment of 100 leave 700.
      clock_ms[us] += s.tc->inc_ms - used;
    }

    // "bestmove e2e4 ponder e7e5" fills the four words; without a ponder move the last two stay
    // empty.
    std::istringstream is(*best);
    std::string word, move_text, ponder_word, ponder_text;
    is >> word >> move_text >> ponder_word >> ponder_text;
    Move chosen = MOVE_NONE;
    // The reply is compared as text with the legal moves written for this variant, so malformed
    // text ends up as MOVE_NONE like an illegal move.
    for (Move m : legal)
      if (format_move(m, pos.is_chess960()) == move_text) chosen = m;
    if (chosen == MOVE_NONE) {
      rec.reason = "illegal move";
      fail(Fault::ILLEGAL_MOVE, us, "illegal move '" + move_text + "' in " + pos.fen());
      break;
    }
    const auto score = last_reported_score(lines);
    // Engines report from the mover's side, so Black's +50 is stored as -50. An entry is added
    // even without a score, because adjudicate counts entries as plies.
    white_scores.push_back(score ? std::optional<int>(us == WHITE ? *score : -*score) : std::nullopt);
    rec.moves.push_back(move_text);
    rec.comments.push_back(move_comment(lines, used));
    states.emplace_back();
    pos.do_move(chosen, states.back());
    seen_keys[pos.key()]++;

    // The ponder move must be legal in the new position; ponder on it if asked.
    if (ponder_word == "ponder") {
      // The board has already moved on, so these are the opponent's replies, while `us` still
      // names the side that just moved.
      MoveList replies(pos);
      bool ok = false;
      for (Move m : replies) ok |= format_move(m, pos.is_chess960()) == ponder_text;
      if (!ok) {
        // A bad ponder move is counted and noted but costs nothing; the game goes on without
        // pondering.
        rec.illegal_ponder_moves++;
        rec.detail = e.name() + ": illegal ponder move '" + ponder_text + "' in " + pos.fen();
      } else if (s.ponder) {
        // position_cmd was built before this turn's move, so both that move and the expected reply
        // are appended.
        e.send(position_cmd + " " + move_text + " " + ponder_text);
        e.send(go_command(s, clock_ms, true));
        pondering_on[us] = ponder_text;
      }
    }
  }

  // After the loop the other engine may still be pondering on a reply that will not come, so it is
  // stopped before the record is returned.
  stop_pondering();
  return rec;
}

}  // namespace Tarnwick::UciMatch
