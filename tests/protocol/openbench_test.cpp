// What distributed testing frameworks (OpenBench) read from the engine: the
// bench summary and the opening positions of "genfens".
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>

#include "protocol_client.h"

using namespace velmora_test;

namespace {

struct BenchFigures {
  std::optional<std::uint64_t> nodes, nps;
};

// The framework's reading of bench output: from the last line upward,
// non-alphanumerics become spaces, and the first line matching each pattern
// (case-insensitive) gives the figure.
BenchFigures read_like_openbench(const Lines& lines) {
  static const std::regex NPS(R"((\d+\s+nps)|(nps\s+\d+)|(nodes second\s+\d+))", std::regex::icase);
  static const std::regex NODES(R"((\d+\s+nodes)|(nodes\s+\d+)|(nodes searched\s+\d+))", std::regex::icase);
  static const std::regex NUMBER(R"(\d+)");
  BenchFigures figures;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string text = *it;
    for (char& c : text)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = ' ';
    std::smatch m, number;
    if (!figures.nps && std::regex_search(text, m, NPS)) {
      const std::string found = m.str();
      std::regex_search(found, number, NUMBER);
      figures.nps = std::stoull(number.str());
    }
    if (!figures.nodes && std::regex_search(text, m, NODES)) {
      const std::string found = m.str();
      std::regex_search(found, number, NUMBER);
      figures.nodes = std::stoull(number.str());
    }
  }
  return figures;
}

Lines split_lines(const std::string& text) {
  Lines lines;
  std::string line;
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      if (!line.empty()) lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The FENs of "info string genfens <FEN>" lines.
std::vector<std::string> genfens(const std::string& command) {
  const SessionResult r = run_arguments({command, "quit"});
  EXPECT_EQ(r.exit_status, 0) << r.errors;
  std::vector<std::string> fens;
  const std::string prefix = "info string genfens ";
  for (const auto& line : r.output)
    if (line.rfind(prefix, 0) == 0) fens.push_back(line.substr(prefix.size()));
  return fens;
}

// Every FEN is accepted by the engine and has a legal move.
void expect_playable(const std::vector<std::string>& fens, bool chess960 = false) {
  Lines input = {"setoption name UCI_Chess960 value " + std::string(chess960 ? "true" : "false")};
  for (const auto& fen : fens) input.insert(input.end(), {"position fen " + fen, "go perft 1"});
  const SessionResult r = run_session(input);
  EXPECT_EQ(r.exit_status, 0) << r.errors << join(r.output);
  int positions = 0;
  for (const auto& line : r.output)
    if (line.rfind("Nodes searched: ", 0) == 0) {
      ++positions;
      EXPECT_GT(std::stoi(line.substr(16)), 0) << line;
    }
  EXPECT_EQ(positions, int(fens.size())) << join(r.output);
}

}  // namespace

TEST(OpenBench, BenchSummaryParsesAsTheNodeCountAndSpeed) {
  // The framework reads standard output and standard error as one stream; the
  // summary on standard error comes after the last search's lines.
  std::FILE* pipe = popen((std::string(VELMORA_BINARY) + " bench 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  ASSERT_EQ(pclose(pipe), 0) << output;

  std::smatch m;
  ASSERT_TRUE(std::regex_search(output, m, std::regex(R"(\nNodes searched  : (\d+)\n)"))) << output;
  const BenchFigures figures = read_like_openbench(split_lines(output));
  ASSERT_TRUE(figures.nodes && figures.nps) << output;
  EXPECT_EQ(*figures.nodes, std::stoull(m[1]));
  EXPECT_GT(*figures.nps, 0u);
}

TEST(OpenBench, GenfensGivesDistinctPlayablePositionsDeterminedByTheSeed) {
  const auto first = genfens("genfens 12 seed 7 book None");
  ASSERT_EQ(first.size(), 12u);
  EXPECT_EQ(std::set<std::string>(first.begin(), first.end()).size(), first.size());
  expect_playable(first);
  EXPECT_EQ(genfens("genfens 12 seed 7 book None"), first);
  EXPECT_NE(genfens("genfens 12 seed 8 book None"), first);
  // The first positions of a longer run are the positions of a shorter one.
  const auto longer = genfens("genfens 14 seed 7 book None");
  EXPECT_TRUE(std::equal(first.begin(), first.end(), longer.begin()));
}

TEST(OpenBench, GenfensStartsFromTheBookPositions) {
  // A book without queens, as FEN and as EPD with operations: a few random
  // plies cannot bring a queen back, so every position shows where it came from.
  const std::string path = testing::TempDir() + "genfens_book.epd";
  {
    std::ofstream out(path);
    out << "rnb1kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNB1KBNR w KQkq - 0 1\n"
        << "rnb1kbnr/pp1ppppp/8/2p5/4P3/5N2/PPPP1PPP/RNB1KB1R b KQkq - bm Nc6; id \"no queens\";\n";
  }
  const auto fens = genfens("genfens 8 seed 3 book " + path);
  std::remove(path.c_str());
  ASSERT_EQ(fens.size(), 8u);
  expect_playable(fens);
  for (const auto& fen : fens) {
    const std::string board = fen.substr(0, fen.find(' '));
    EXPECT_EQ(board.find_first_of("qQ"), std::string::npos) << fen;
  }
}

TEST(OpenBench, GenfensInChess960GivesChess960Positions) {
  const SessionResult r =
      run_session({"setoption name UCI_Chess960 value true", "genfens 6 seed 5 book None", "quit"});
  std::vector<std::string> fens;
  for (const auto& line : r.output)
    if (line.rfind("info string genfens ", 0) == 0) fens.push_back(line.substr(20));
  ASSERT_EQ(fens.size(), 6u) << join(r.output);
  expect_playable(fens, true);
}

// The position set before "genfens" is the game position after it, also
// when a search of it ran first (its records then lay with the search
// threads, and the balance searches released them under it).
TEST(OpenBench, GenfensKeepsThePositionSearchedBeforeIt) {
  const SessionResult r = run_session({"position startpos moves e2e4", "go depth 1", "genfens 1 seed 7 book None",
                                       "d", "go depth 1", "quit"});
  EXPECT_EQ(r.exit_status, 0) << r.errors;
  const std::string out = join(r.output);
  const auto generated = out.find("info string genfens ");
  ASSERT_NE(generated, std::string::npos) << out;
  EXPECT_NE(out.find("Fen: rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1", generated),
            std::string::npos) << out;
  const auto second_search = out.find("bestmove", out.find("bestmove") + 1);
  EXPECT_NE(second_search, std::string::npos) << out;
  EXPECT_GT(second_search, generated) << out;
}

TEST(OpenBench, GenfensReportsUnreadableRequests) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"genfens", "expected a number of positions"},
      {"genfens ten seed 1 book None", "expected a number of positions, got 'ten'"},
      {"genfens 3 seed x book None", "seed 'x' is not a number"},
      {"genfens 3 seed 1 book /nonexistent/book.epd", "cannot read openings file /nonexistent/book.epd"},
  };
  for (const auto& [command, message] : cases) {
    const SessionResult r = run_arguments({command});
    EXPECT_EQ(r.exit_status, 0) << command;
    const std::string out = join(r.output);
    EXPECT_NE(out.find("info string genfens: " + message), std::string::npos) << command << "\n" << out;
    EXPECT_EQ(out.find("info string genfens r"), std::string::npos) << out;
  }
}
