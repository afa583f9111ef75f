// Plays the engine against itself over UCI, as a GUI would, and checks every
// move: legal, in time, and that the engine answers "stop", "ponderhit",
// "isready" and "quit". Positions and move legality come from the engine's
// own board model.
//
//   selfplay --engine build/velmora --games 20 --tc 1+0.01 --threads 2 [--ponder]
//
// Exit status 0 when every game ended regularly (mate, draw or adjudication)
// with no illegal move, time loss, crash or hang.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/bitboard.h"
#include "core/movegen.h"
#include "core/position.h"
#include "search/search_info.h"

using namespace Tarnwick;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* START_FEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

std::int64_t ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

class Engine {
 public:
  Engine(const std::string& path, std::string name) : name(std::move(name)) {
    int in[2], out[2];
    if (pipe(in) || pipe(out)) throw std::runtime_error("pipe");
    pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 2);
      close(in[1]);
      close(out[0]);
      execl(path.c_str(), path.c_str(), nullptr);
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to = in[1];
    from = out[0];
  }

  ~Engine() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    close(to);
    close(from);
  }

  void send(const std::string& line) {
    std::string text = line + "\n";
    if (write(to, text.data(), text.size()) != ssize_t(text.size())) dead = true;
  }

  // Next line, or nothing after timeout_ms or at end of output.
  std::optional<std::string> read_line(std::int64_t timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      auto nl = buffer.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{from, POLLIN, 0};
      if (poll(&p, 1, int(left)) <= 0) continue;
      char chunk[4096];
      ssize_t n = read(from, chunk, sizeof chunk);
      if (n <= 0) {
        dead = true;
        return std::nullopt;
      }
      buffer.append(chunk, std::size_t(n));
    }
  }

  // Reads until a line starting with prefix; nothing on timeout or exit.
  std::optional<std::string> wait_for(const std::string& prefix, std::int64_t timeout_ms,
                                      std::vector<std::string>* seen = nullptr) {
    auto start = Clock::now();
    for (;;) {
      auto left = timeout_ms - ms_since(start);
      auto line = read_line(std::max<std::int64_t>(left, 0));
      if (!line) return std::nullopt;
      if (seen) seen->push_back(*line);
      if (line->rfind(prefix, 0) == 0) return line;
    }
  }

  // Waits up to timeout_ms for the process to end; its exit code or -1.
  int wait_exit(std::int64_t timeout_ms) {
    auto start = Clock::now();
    while (ms_since(start) < timeout_ms) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(10000);
    }
    return -1;
  }

  std::string name;
  bool dead = false;

 private:
  pid_t pid = -1;
  int to = -1, from = -1;
  std::string buffer;
};

struct Settings {
  std::string engine = "build/velmora";
  int games = 10;
  double base_s = 1.0, inc_s = 0.01;
  int threads = 1;
  int hash = 16;
  bool ponder = false;
  int random_plies = 4;
  unsigned seed = 1;
  int max_plies = 300;
};

struct Tally {
  int white_wins = 0, black_wins = 0, draws = 0;
  int illegal = 0, time_losses = 0, crashes = 0, hangs = 0, games = 0, moves = 0;
  std::int64_t max_overrun_ms = 0;  // worst move time beyond the clock left
  std::int64_t min_clock_left_ms = 1 << 30;
};

bool insufficient_material(const Position& pos) {
  if (pos.count(WHITE, PAWN) + pos.count(BLACK, PAWN) + pos.count(WHITE, ROOK) + pos.count(BLACK, ROOK) +
          pos.count(WHITE, QUEEN) + pos.count(BLACK, QUEEN) > 0)
    return false;
  return pos.count(WHITE, KNIGHT) + pos.count(WHITE, BISHOP) + pos.count(BLACK, KNIGHT) + pos.count(BLACK, BISHOP) <= 1;
}

bool init_engine(Engine& e, const Settings& s) {
  e.send("uci");
  if (!e.wait_for("uciok", 10000)) return false;
  e.send("setoption name Threads value " + std::to_string(s.threads));
  e.send("setoption name Hash value " + std::to_string(s.hash));
  if (s.ponder) e.send("setoption name Ponder value true");
  e.send("isready");
  return bool(e.wait_for("readyok", 20000));
}

// One game; returns false when the match must stop (an engine died or hung).
bool play_game(Engine* engines[2], const Settings& s, std::mt19937& rng, Tally& tally, int game_no) {
  std::deque<StateInfo> states(1);
  Position pos;
  pos.set_from_fen(START_FEN, false, states.back());
  std::vector<std::string> moves;
  std::map<Key, int> seen_keys;
  seen_keys[pos.key()]++;

  // A few random plies for variety.
  for (int i = 0; i < s.random_plies; ++i) {
    MoveList legal(pos);
    Move m = *(legal.begin() + std::uniform_int_distribution<int>(0, int(legal.size()) - 1)(rng));
    moves.push_back(format_move(m, false));
    states.emplace_back();
    pos.do_move(m, states.back());
    seen_keys[pos.key()]++;
  }

  for (int side = 0; side < 2; ++side) {
    Engine* e = engines[side];
    e->send("ucinewgame");
    e->send("isready");
    if (!e->wait_for("readyok", 10000)) {
      std::cerr << "game " << game_no << ": " << e->name << " did not answer isready after ucinewgame\n";
      tally.hangs++;
      return false;
    }
  }

  std::int64_t clock_ms[2] = {std::int64_t(s.base_s * 1000), std::int64_t(s.base_s * 1000)};
  const std::int64_t inc_ms = std::int64_t(s.inc_s * 1000);
  std::string pondering_on[2];  // the ponder move each engine is pondering on, if any

  const char* result = nullptr;
  std::string reason;
  for (int ply = 0;; ++ply) {
    const Color us = pos.side_to_move();
    MoveList legal(pos);
    if (legal.empty()) {
      result = pos.checkers() ? (us == WHITE ? "0-1" : "1-0") : "1/2-1/2";
      reason = pos.checkers() ? "mate" : "stalemate";
      break;
    }
    if (pos.rule50_count() >= 100) { result = "1/2-1/2"; reason = "fifty moves"; break; }
    if (seen_keys[pos.key()] >= 3) { result = "1/2-1/2"; reason = "repetition"; break; }
    if (insufficient_material(pos)) { result = "1/2-1/2"; reason = "material"; break; }
    if (ply >= s.max_plies) { result = "1/2-1/2"; reason = "adjudicated"; break; }

    Engine& e = *engines[us];
    std::string position_cmd = "position startpos moves";
    for (auto& m : moves) position_cmd += " " + m;
    const std::string go = "go wtime " + std::to_string(clock_ms[WHITE]) + " btime " +
                           std::to_string(clock_ms[BLACK]) + " winc " + std::to_string(inc_ms) + " binc " +
                           std::to_string(inc_ms);

    auto start = Clock::now();
    if (!pondering_on[us].empty()) {
      const std::string expected = pondering_on[us];
      pondering_on[us].clear();
      if (!moves.empty() && moves.back() == expected) {
        e.send("ponderhit");  // the clock runs from here
      } else {
        e.send("stop");
        if (!e.wait_for("bestmove", 5000)) {
          std::cerr << "game " << game_no << ": " << e.name << " hung on stop while pondering\n";
          tally.hangs++;
          return false;
        }
        e.send(position_cmd);
        start = Clock::now();
        e.send(go);
      }
    } else {
      e.send(position_cmd);
      e.send(go);
    }

    std::vector<std::string> lines;
    auto best = e.wait_for("bestmove", clock_ms[us] + 5000, &lines);
    const std::int64_t used = ms_since(start);
    if (!best) {
      if (e.dead) {
        std::cerr << "game " << game_no << ": " << e.name << " died\n";
        tally.crashes++;
      } else {
        std::cerr << "game " << game_no << ": " << e.name << " hung (no bestmove)\n";
        tally.hangs++;
      }
      return false;
    }

    tally.min_clock_left_ms = std::min(tally.min_clock_left_ms, clock_ms[us] - used);
    if (used > clock_ms[us]) {
      tally.max_overrun_ms = std::max(tally.max_overrun_ms, used - clock_ms[us]);
      tally.time_losses++;
      result = us == WHITE ? "0-1" : "1-0";
      reason = "time forfeit (" + std::to_string(used) + " ms used, " + std::to_string(clock_ms[us]) + " left)";
      std::cerr << "game " << game_no << ": " << e.name << " lost on time: " << reason << "\n";
      break;
    }
    clock_ms[us] += inc_ms - used;

    std::istringstream is(*best);
    std::string word, move_text, ponder_word, ponder_text;
    is >> word >> move_text >> ponder_word >> ponder_text;
    Move chosen = MOVE_NONE;
    for (Move m : legal)
      if (format_move(m, false) == move_text) chosen = m;
    if (chosen == MOVE_NONE) {
      std::cerr << "game " << game_no << ": " << e.name << " played an illegal move '" << move_text
                << "' in " << pos.fen() << "\n";
      tally.illegal++;
      result = us == WHITE ? "0-1" : "1-0";
      reason = "illegal move";
      break;
    }
    moves.push_back(move_text);
    states.emplace_back();
    pos.do_move(chosen, states.back());
    seen_keys[pos.key()]++;
    tally.moves++;

    // The ponder move must be legal in the new position; start pondering on it.
    if (ponder_word == "ponder") {
      MoveList replies(pos);
      bool ok = false;
      for (Move m : replies) ok |= format_move(m, false) == ponder_text;
      if (!ok) {
        std::cerr << "game " << game_no << ": " << e.name << " gave an illegal ponder move '" << ponder_text
                  << "' in " << pos.fen() << "\n";
        tally.illegal++;
      } else if (s.ponder) {
        std::string cmd = "position startpos moves";
        for (auto& m : moves) cmd += " " + m;
        e.send(cmd + " " + ponder_text);
        const std::int64_t w = clock_ms[WHITE], b = clock_ms[BLACK];
        e.send("go ponder wtime " + std::to_string(w) + " btime " + std::to_string(b) + " winc " +
               std::to_string(inc_ms) + " binc " + std::to_string(inc_ms));
        pondering_on[us] = ponder_text;
      }
    }
  }

  // Stop any pondering search before the next game.
  for (Color c : {WHITE, BLACK})
    if (!pondering_on[c].empty()) {
      engines[c]->send("stop");
      if (!engines[c]->wait_for("bestmove", 5000)) {
        std::cerr << "game " << game_no << ": " << engines[c]->name << " hung on stop\n";
        tally.hangs++;
        return false;
      }
    }

  tally.games++;
  if (std::strcmp(result, "1-0") == 0) tally.white_wins++;
  else if (std::strcmp(result, "0-1") == 0) tally.black_wins++;
  else tally.draws++;
  std::cout << "game " << game_no << ": " << result << " (" << reason << ", " << moves.size() << " plies)\n"
            << std::flush;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--engine") s.engine = next();
    else if (a == "--games") s.games = std::stoi(next());
    else if (a == "--threads") s.threads = std::stoi(next());
    else if (a == "--hash") s.hash = std::stoi(next());
    else if (a == "--seed") s.seed = unsigned(std::stoul(next()));
    else if (a == "--ponder") s.ponder = true;
    else if (a == "--max-plies") s.max_plies = std::stoi(next());
    else if (a == "--tc") {
      std::string tc = next();
      auto plus = tc.find('+');
      s.base_s = std::stod(tc.substr(0, plus));
      s.inc_s = plus == std::string::npos ? 0 : std::stod(tc.substr(plus + 1));
    } else {
      std::cerr << "usage: selfplay --engine PATH [--games N] [--tc BASE+INC] [--threads N] [--hash MB] "
                   "[--ponder] [--seed N] [--max-plies N]\n";
      return 2;
    }
  }

  signal(SIGPIPE, SIG_IGN);
  init_bitboards();
  Position::init();

  Engine a(s.engine, "engine A"), b(s.engine, "engine B");
  if (!init_engine(a, s) || !init_engine(b, s)) {
    std::cerr << "an engine did not start\n";
    return 1;
  }

  std::mt19937 rng(s.seed);
  Tally tally;
  for (int g = 1; g <= s.games; ++g) {
    // Alternate colours.
    Engine* engines[2] = {g % 2 ? &a : &b, g % 2 ? &b : &a};
    if (!play_game(engines, s, rng, tally, g)) break;
  }

  // Both engines must leave cleanly on "quit".
  int exit_codes[2];
  int i = 0;
  for (Engine* e : {&a, &b}) {
    e->send("quit");
    exit_codes[i++] = e->wait_exit(10000);
  }

  std::cout << "games " << tally.games << "/" << s.games << "  white " << tally.white_wins << "  black "
            << tally.black_wins << "  draws " << tally.draws << "  moves " << tally.moves << "\n"
            << "illegal " << tally.illegal << "  time losses " << tally.time_losses << "  crashes " << tally.crashes
            << "  hangs " << tally.hangs << "  least clock left " << tally.min_clock_left_ms << " ms"
            << "  quit exit codes " << exit_codes[0] << " " << exit_codes[1] << "\n";

  const bool ok = tally.games == s.games && tally.illegal == 0 && tally.time_losses == 0 && tally.crashes == 0 &&
                  tally.hangs == 0 && exit_codes[0] == 0 && exit_codes[1] == 0;
  return ok ? 0 : 1;
}
