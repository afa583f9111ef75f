// The command loop fed in process: the input is split into lines and each
// line runs through one long-lived UCIEngine, as if typed.
//
// Lines are passed on unchanged except where running them as given would
// write files, read arbitrary files or search for ever: "go" gets a node
// limit of a few nodes (and perft a depth of at most 2), "bench" and
// "genfens" are cut to a tiny run, Threads and Hash are capped, SyzygyPath
// points at the real tables, and the options and commands that write or load
// files (Debug Log File, EvalFile, export_net, speedtest) are left out. Every
// "go" is waited for before the next line, except that a directly following
// "stop" or "ponderhit" runs while it searches.
//
// The process-ending path for bad input (abort_command) throws here instead.
// The harness checks that its report is the last output of the command, then
// puts the engine back into a usable state (as a new process would be).
#include <algorithm>
#include <cctype>
#include <charconv>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "core/bitboard.h"
#include "core/position.h"
#include "fuzz_support.h"
#include "platform/console.h"
#include "uci/uci_engine.h"

using namespace Tarnwick;

namespace {

constexpr const char* NODE_LIMIT = "64";
constexpr std::int64_t MAX_NODES = 64;
constexpr std::int64_t MAX_PERFT = 2;
constexpr std::size_t MAX_LINES = 200;
constexpr int MAX_SEARCHES = 8;

// Keeps the last part of everything written to it.
class CaptureBuffer : public std::streambuf {
 public:
  std::string text;

 protected:
  int overflow(int c) override {
    if (c != EOF) append(char(c));
    return c == EOF ? 0 : c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    text.append(s, std::size_t(n));
    trim();
    return n;
  }

 private:
  void append(char c) {
    text.push_back(c);
    trim();
  }
  void trim() {
    if (text.size() > (1 << 20)) text.erase(0, text.size() - (1 << 19));
  }
};

class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c == EOF ? 0 : c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

CaptureBuffer captured;
NullBuffer discarded;

std::vector<std::string> words_of(const std::string& line) {
  std::istringstream is(line);
  std::vector<std::string> words;
  for (std::string w; is >> w;) words.push_back(w);
  return words;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

std::string join(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// A word that starts like a number (what >> into an integer reads), if any.
std::optional<std::int64_t> leading_number(const std::string& word) {
  std::size_t i = word[0] == '-' || word[0] == '+' ? 1 : 0;
  if (i >= word.size() || !std::isdigit(static_cast<unsigned char>(word[i]))) return std::nullopt;
  std::int64_t value = 0;
  const auto [ptr, ec] = std::from_chars(word.data() + (word[0] == '+'), word.data() + word.size(), value);
  if (ec == std::errc::result_out_of_range) return word[0] == '-' ? INT64_MIN : INT64_MAX;
  (void)ptr;
  return value;
}

// The options a line may change, and their defaults to restore after each
// input; others are left out.
const std::map<std::string, std::string> RESETTABLE_OPTIONS = {
    {"threads", "1"},          {"hash", "16"},           {"ponder", "false"},
    {"multipv", "1"},          {"skill level", "20"},    {"move overhead", "10"},
    {"nodestime", "0"},        {"uci_chess960", "false"}, {"uci_limitstrength", "false"},
    {"uci_elo", "1320"},       {"uci_showwdl", "false"}, {"syzygypath", "<empty>"},
    {"syzygyprobedepth", "1"}, {"syzygy50moverule", "true"}, {"syzygyprobelimit", "7"},
    {"numapolicy", "auto"},    {"clear hash", ""}};

std::map<std::string, std::string> changed_options;

std::optional<std::string> rewrite_setoption(const std::string& line, const std::vector<std::string>& w) {
  // As the option map reads it: one word (normally "name"), the name up to
  // "value", then the value.
  std::size_t i = 2;
  std::vector<std::string> name_words, value_words;
  for (; i < w.size() && w[i] != "value"; ++i) name_words.push_back(w[i]);
  for (++i; i < w.size(); ++i) value_words.push_back(w[i]);
  const std::string name = lower(join(name_words));
  const auto known = RESETTABLE_OPTIONS.find(name);
  if (known == RESETTABLE_OPTIONS.end()) {
    // Unknown names only print "No such option"; the file options are left out.
    if (name == "debug log file" || name == "evalfile") return std::nullopt;
    return line;
  }
  if (name != "clear hash") changed_options[known->first] = known->second;
  const std::string value = join(value_words);
  auto with_value = [&](const std::string& v) { return w[0] + " " + w[1] + " " + join(name_words) + " value " + v; };
  if (name == "threads" || name == "hash") {
    const auto n = value_words.empty() ? std::nullopt : leading_number(value);
    if (n && *n > (name == "threads" ? 2 : 8)) return with_value(name == "threads" ? "2" : "8");
  }
  if (name == "syzygypath" && !value.empty() && value != "<empty>")
    return with_value(VELMORA_SHARED_DIR "/syzygy");
  return line;
}

std::string rewrite_go(const std::vector<std::string>& w) {
  std::vector<std::string> out = {w[0], "nodes", NODE_LIMIT};
  for (std::size_t i = 1; i < w.size(); ++i) {
    out.push_back(w[i]);
    const bool nodes = w[i] == "nodes", perft = w[i] == "perft";
    if ((nodes || perft) && i + 1 < w.size()) {
      if (const auto n = leading_number(w[i + 1])) {
        const std::int64_t cap = nodes ? MAX_NODES : MAX_PERFT;
        out.push_back(std::to_string(std::clamp<std::int64_t>(*n, 1, cap)));
        ++i;
      }
    }
    if (w[i] == "searchmoves") {  // the rest are moves
      out.insert(out.end(), w.begin() + std::ptrdiff_t(i) + 1, w.end());
      break;
    }
  }
  return join(out);
}

// "bench <hash> <threads> <limit> <source> <type>": the current position only,
// one thread, a tiny limit of a type that ends by itself.
std::string rewrite_bench(const std::vector<std::string>& w) {
  std::string type = w.size() > 5 ? w[5] : "nodes";
  std::int64_t limit = w.size() > 3 ? leading_number(w[3]).value_or(50) : 50;
  if (type == "depth") limit = std::clamp<std::int64_t>(limit, 1, 2);
  else if (type == "perft") limit = std::clamp<std::int64_t>(limit, 1, MAX_PERFT);
  else if (type != "eval") type = "nodes", limit = std::clamp<std::int64_t>(limit, 1, MAX_NODES);
  return w[0] + " 1 1 " + std::to_string(limit) + " current " + type;
}

// "genfens N seed S book B": at most one position, never a book file.
std::string rewrite_genfens(std::vector<std::string> w) {
  if (w.size() > 1) {
    if (const auto n = leading_number(w[1]); n && *n > 1 && w[1].find_first_not_of("0123456789") == std::string::npos)
      w[1] = "1";
  }
  for (std::size_t i = 2; i + 1 < w.size(); ++i)
    if (w[i] == "book") w[i + 1] = "None";
  return join(w);
}

// The line to run instead of `line`, or nothing to leave it out.
std::optional<std::string> rewrite(const std::string& line) {
  const std::vector<std::string> w = words_of(line);
  if (w.empty()) return line;
  const std::string& command = w[0];
  if (command == "export_net" || command == "speedtest") return std::nullopt;
  if (command == "go") return rewrite_go(w);
  if (command == "bench") return rewrite_bench(w);
  if (command == "genfens") return rewrite_genfens(w);
  if (command == "setoption" && w.size() > 1) return rewrite_setoption(line, w);
  return line;
}

std::string first_word(const std::string& line) {
  std::istringstream is(line);
  std::string word;
  is >> word;
  return word;
}

// Destroyed at exit like the program's own, so that the leak checker sees
// everything released (the search workers live in memory it does not scan).
UCIEngine& engine() {
  static UCIEngine uci(CommandLine(std::vector<std::string>{"velmora"}));
  return uci;
}

void clear_output() {
  std::lock_guard<std::mutex> lock(console_lock());
  captured.text.clear();
}

// VELMORA_FUZZ_VERBOSE=1 in the environment: every line and its output on
// standard error, to look into a saved input.
const bool verbose = std::getenv("VELMORA_FUZZ_VERBOSE") != nullptr;

void show(const std::string& line) {
  if (!verbose) return;
  std::lock_guard<std::mutex> lock(console_lock());
  std::fprintf(stderr, "> %s\n%s", line.c_str(), captured.text.c_str());
}

// Runs one line; true when the engine took the process-ending path.
bool run(UCIEngine& uci, const std::string& line) {
  clear_output();
  struct Show {
    const std::string& line;
    ~Show() { show(line); }
  } shown{line};
  try {
    uci.execute(line);
  } catch (const velmora_fuzz::FatalExit& exit) {
    FUZZ_CHECK(exit.status == 1);
    std::lock_guard<std::mutex> lock(console_lock());
    const std::string& out = captured.text;
    const std::string head = "info string CRITICAL ERROR: Command `" + line + "` failed. Reason: ";
    const std::size_t at = out.rfind(head);
    FUZZ_CHECK(at != std::string::npos);
    // The report is the last thing written: one line and an empty one.
    FUZZ_CHECK(out.size() >= at + head.size() + 2 && out.compare(out.size() - 2, 2, "\n\n") == 0);
    FUZZ_CHECK(out.find('\n', at + head.size()) == out.size() - 2);
    return true;
  }
  return false;
}

// What a fresh process would have: the start position, the normal output
// listeners and the default options that the input changed.
void restore(UCIEngine& uci) {
  uci.wait_until_idle();
  uci.init_search_update_listeners();
  run(uci, "position startpos");
  for (const auto& [name, value] : changed_options) run(uci, "setoption name " + name + " value " + value);
  changed_options.clear();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  init_bitboards();
  Position::init();
  velmora_fuzz::install_fatal_exit_handler();
  static std::streambuf* const out = std::cout.rdbuf(&captured);
  static std::streambuf* const err = std::cerr.rdbuf(&discarded);
  // Registered before the engine exists, so it runs after the engine is gone
  // and before the buffers are.
  std::atexit([] {
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
  });
  engine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  UCIEngine& uci = engine();
  std::vector<std::string> lines;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::istringstream in(text);
  for (std::string line; lines.size() < MAX_LINES && std::getline(in, line);) lines.push_back(line);

  int searches = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::optional<std::string> line = rewrite(lines[i]);
    if (!line) continue;
    const std::string word = first_word(*line);
    const bool heavy = word == "go" || word == "bench" || word == "genfens" || word == "eval";
    if (heavy && ++searches > MAX_SEARCHES) continue;

    if (run(uci, *line)) {
      restore(uci);
      continue;
    }
    if (word == "quit") break;
    if (word == "go") {
      if (i + 1 < lines.size()) {
        const std::string next = first_word(lines[i + 1]);
        if (next == "stop" || next == "ponderhit") run(uci, lines[++i]);
      }
      uci.wait_until_idle();
    }
  }
  restore(uci);
  return 0;
}
