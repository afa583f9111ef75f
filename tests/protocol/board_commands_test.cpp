// "position", "d", "flip" and "go perft" as a GUI sees them.
#include <algorithm>
#include <regex>

#include "protocol_client.h"

using namespace velmora_test;

namespace {

// Sends position, flip, d and go perft lines to the engine and compares the printed boards, FENs,
// keys and move counts with expected text. The commands of one session act on the same engine
// state, so their order is part of each test: a d shows what the commands before it left behind.
// Rejected commands end the process, so each of those cases gets a session of its own. The helpers
// below reduce the output to the lines a test is about before it compares or indexes them.
const std::string START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
const std::string SEPARATOR = " +---+---+---+---+---+---+---+---+";

// The output without the informational lines "go" prints before its work.
Lines without_info_strings(const Lines& lines) {
  Lines out;
  for (const auto& l : lines)
    if (l.rfind("info string ", 0) != 0 || l.rfind("info string CRITICAL", 0) == 0) out.push_back(l);
  return out;
}

// The value of the "Fen: " / "Key: " / "Checkers: " lines of a "d" reply.
std::vector<std::string> field(const Lines& lines, const std::string& name) {
  std::vector<std::string> values;
  for (const auto& l : lines)
    if (l.rfind(name, 0) == 0) values.push_back(l.substr(name.size()));
  return values;
}

// The second element is the empty line the engine prints after the error; the command is quoted
// exactly as it was sent.
Lines critical_error(const std::string& command, const std::string& reason) {
  return {"info string CRITICAL ERROR: Command `" + command + "` failed. Reason: " + reason, ""};
}

}  // namespace

TEST(BoardCommands, DisplayShowsBoardFenKeyAndCheckers_PositionWithoutSourceChangesNothing) {
  // The queen on h5 gives check along the diagonal opened by f7f6, so the display has a checker to
  // name. Her move is no pawn move or capture, hence the halfmove clock of 1 in the FEN.
  SessionResult r = run_session({"position startpos moves e2e4 f7f6 d1h5", "d", "position xyz", "position",
                                 "position moves e7e5", "d"});
  EXPECT_EQ(r.exit_status, 0);
  const Lines expected = {
      "",
      SEPARATOR,
      " | r | n | b | q | k | b | n | r | 8",
      SEPARATOR,
      " | p | p | p | p | p |   | p | p | 7",
      SEPARATOR,
      " |   |   |   |   |   | p |   |   | 6",
      SEPARATOR,
      " |   |   |   |   |   |   |   | Q | 5",
      SEPARATOR,
      " |   |   |   |   | P |   |   |   | 4",
      SEPARATOR,
      " |   |   |   |   |   |   |   |   | 3",
      SEPARATOR,
      " | P | P | P | P |   | P | P | P | 2",
      SEPARATOR,
      " | R | N | B |   | K | B | N | R | 1",
      SEPARATOR,
      "   a   b   c   d   e   f   g   h",
      "",
      "Fen: rnbqkbnr/ppppp1pp/5p2/7Q/4P3/8/PPPP1PPP/RNB1KBNR b KQkq - 1 2",
  };
  const Lines lines = r.lines();
  // The two extra lines are Key and Checkers: 21 fixed lines make a block of 23, and two displays
  // make 46.
  const std::size_t block = expected.size() + 2;
  ASSERT_EQ(lines.size(), 2 * block) << join(lines);
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + long(expected.size())), expected);
  // Only the form of the key is checked, 16 upper-case hexadecimal digits, since its value is not
  // part of what this test fixes.
  EXPECT_TRUE(std::regex_match(lines[expected.size()], std::regex("Key: [0-9A-F]{16}"))) << lines[expected.size()];
  // The engine writes a blank after each checking square, so the line ends with one.
  EXPECT_EQ(lines[block - 1], "Checkers: h5 ");
  // The second display, after the commands without "startpos" or "fen", is identical.
  EXPECT_EQ(Lines(lines.begin() + long(block), lines.end()), Lines(lines.begin(), lines.begin() + long(block)));
}

TEST(BoardCommands, TranspositionsShareTheKey_MoveTextsIgnoreCase_FlipMirrorsColours) {
  SessionResult r = run_session({"d", "position startpos moves G1F3 g8f6 f3g1 F6G8", "d",
                                 "position fen " + START + " moves e2e4", "d",
                                 "position fen 4k3/8/8/3pP3/8/8/8/R3K2R w KQ d6 0 7", "flip", "d", "flip", "d"});
  EXPECT_EQ(r.exit_status, 0);
  const auto fens = field(r.lines(), "Fen: ");
  const auto keys = field(r.lines(), "Key: ");
  ASSERT_EQ(fens.size(), 5u);
  ASSERT_EQ(keys.size(), 5u);
  EXPECT_EQ(fens[0], START);
  // Four knight moves restore the board but leave the clocks at 4 and 3. The equal keys below
  // therefore show that these counters do not enter the key.
  EXPECT_EQ(fens[1], "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 4 3");
  EXPECT_EQ(keys[0], keys[1]);
  // No black pawn can capture on e3, so the FEN has a dash there although the pawn moved two
  // squares.
  EXPECT_EQ(fens[2], "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
  EXPECT_NE(keys[2], keys[0]);
  // The flip mirrors the ranks, swaps the colours and the side to move, and turns KQ into kq and
  // d6 into d3. The clocks stay, and the second flip has to restore the original text.
  EXPECT_EQ(fens[3], "r3k2r/8/8/8/3Pp3/8/8/4K3 b kq d3 0 7");
  EXPECT_EQ(fens[4], "4k3/8/8/3pP3/8/8/8/R3K2R w KQ d6 0 7");
}

TEST(BoardCommands, PerftPrintsEachRootMoveThenTheTotal) {
  SessionResult r = run_session(
      {"go perft 1", "position fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
       "go perft 3"});
  EXPECT_EQ(r.exit_status, 0);
  Lines expected;
  // The moves are listed in the order the engine prints them, because the lists are compared
  // element by element.
  for (const char* m : {"a2a3", "b2b3", "c2c3", "d2d3", "e2e3", "f2f3", "g2g3", "h2h3", "a2a4", "b2b4", "c2c4",
                        "d2d4", "e2e4", "f2f4", "g2g4", "h2h4", "b1a3", "b1c3", "g1f3", "g1h3"})
    expected.push_back(std::string(m) + ": 1");
  expected.insert(expected.end(), {"", "Nodes searched: 20", ""});
  const Lines lines = without_info_strings(r.lines());
  // The first perft gives 20 moves and 3 closing lines, the second 48 root moves and 3 closing
  // lines: 23 + 51 = 74.
  ASSERT_EQ(lines.size(), expected.size() + 48 + 3) << join(lines);
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + long(expected.size())), expected);
  const Lines kiwipete(lines.begin() + long(expected.size()), lines.end());
  EXPECT_EQ(kiwipete[kiwipete.size() - 2], "Nodes searched: 97862");
  // Castling in standard notation.
  auto starts_with = [&](const std::string& prefix) {
    // Matches the move with its colon only, since the count after it is not fixed here.
    return std::count_if(kiwipete.begin(), kiwipete.end(),
                         [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  };
  EXPECT_EQ(starts_with("e1g1: "), 1);
  EXPECT_EQ(starts_with("e1h1: "), 0);
}

TEST(BoardCommands, Chess960ModeWritesAndReadsCastlingAsKingTakesRook) {
  const std::string fen = "position fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1";
  SessionResult r = run_session({fen, "go perft 1", "setoption name UCI_Chess960 value true", fen, "go perft 1",
                                 fen + " moves e1h1", "d"});
  EXPECT_EQ(r.exit_status, 0);
  const Lines lines = without_info_strings(r.lines());
  // Each mode has 26 moves: 10 for the a1 rook, 9 for the h1 rook, 5 king steps and 2 castlings.
  // The first total therefore splits the output into the standard part and the Chess960 part.
  const auto total = std::find(lines.begin(), lines.end(), "Nodes searched: 26");
  ASSERT_NE(total, lines.end()) << join(lines);
  const Lines s(lines.begin(), total), c(total + 1, lines.end());
  EXPECT_EQ(std::count(s.begin(), s.end(), "e1g1: 1"), 1);
  EXPECT_EQ(std::count(s.begin(), s.end(), "e1c1: 1"), 1);
  EXPECT_EQ(std::count(c.begin(), c.end(), "e1h1: 1"), 1);
  EXPECT_EQ(std::count(c.begin(), c.end(), "e1a1: 1"), 1);
  EXPECT_EQ(std::count(c.begin(), c.end(), "Nodes searched: 26"), 1);
  // The king lands on g1 and the rook on f1, as in standard castling. In this mode Black's
  // remaining rights are written as the files of the rooks, h before a.
  EXPECT_EQ(field(c, "Fen: "), std::vector<std::string>{"r3k2r/8/8/8/8/8/8/R4RK1 b ha - 1 1"});
}

TEST(BoardCommands, RejectedInputEndsTheProcessWithTheReason) {
  struct Case {
    std::string command, reason;
  };
  const Case cases[] = {
      // In standard mode the rook square is no move text; the text is quoted as written.
      {"position startpos moves e2e4 E7E5 g1f3 b8c6 f1c4 g8f6 E1H1", "Illegal move: E1H1"},
      {"position fen 8/8/8/8/8/8/8/8 w - - 0 1", "Unsupported position. Incorrect number of kings."},
      {"position fen", "Invalid FEN. Unexpected end of stream."},
      // A move list without "moves" is not dropped silently.
      {"position startpos e2e4", "Invalid argument 'e2e4' after 'startpos'"},
  };
  for (const auto& c : cases) {
    // The isready would add a readyok line if the engine survived the rejected command, and the
    // exact comparison would then fail.
    SessionResult r = run_session({c.command, "isready"});
    EXPECT_EQ(r.lines(), critical_error(c.command, c.reason)) << c.command;
    EXPECT_EQ(r.exit_status, 1) << c.command;
  }
}
