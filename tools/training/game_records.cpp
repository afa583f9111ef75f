/*
 * Stores games as compact binary blocks behind an 8-byte header, reads them back and replays them
 * into training positions. A block holds the length of the start FEN, the FEN, a flags byte, the
 * result, the move count and four bytes per move. GameWriter appends such blocks; to continue a
 * file it first runs a GameReader over it to find where the last complete game ends. replay_game
 * plays the moves on a Position and passes the scored ones to a callback, turned to the side to
 * move.
 */
#include "training/game_records.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>

#include "core/movegen.h"

namespace Tarnwick::Training {

namespace {

void put_u8(std::string& out, std::uint8_t v) { out.push_back(char(v)); }

// Low byte first whatever the machine's byte order: 0x1234 is stored as 34 12. get_u16 reverses
// this.
void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(char(v & 0xFF));
  out.push_back(char(v >> 8));
}

std::uint16_t get_u16(const unsigned char* p) { return std::uint16_t(p[0] | (p[1] << 8)); }

std::string file_header() {
  // FILE_MAGIC has no terminating zero, so its length must be given. The four version bytes that
  // follow, low byte first, complete FILE_HEADER_SIZE.
  std::string header(FILE_MAGIC, 4);
  for (int shift = 0; shift < 32; shift += 8) put_u8(header, std::uint8_t(FORMAT_VERSION >> shift));
  return header;
}

// Reads errno, so call it before anything else can change that value.
std::string system_error(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

std::string encode_game(const GameRecord& game) {
  // The two limits come from the layout: the FEN length is stored in one byte and the move count
  // in two.
  if (game.start_fen.size() > 255) throw TrainingDataError("start position text longer than 255 bytes");
  if (game.entries.size() > 65535) throw TrainingDataError("game longer than 65535 moves");

  std::string out;
  // One length byte, the FEN, four bytes for flags, result and count, then four per move: a
  // 56-character FEN with 100 moves takes 1 + 56 + 4 + 400 = 461 bytes.
  out.reserve(1 + game.start_fen.size() + 4 + 4 * game.entries.size());
  put_u8(out, std::uint8_t(game.start_fen.size()));
  out += game.start_fen;
  // Bit 0 is chess960 and the ending starts at bit 1: a Chess960 game ending in checkmate (1)
  // gives 1 | 2 = 3.
  put_u8(out, std::uint8_t((game.chess960 ? 1 : 0) | int(game.end) << 1));
  // A Black win, -1, is stored as 0xFF; the reader casts back through int8_t to recover the sign.
  put_u8(out, std::uint8_t(std::int8_t(game.result)));
  put_u16(out, std::uint16_t(game.entries.size()));
  for (const GameRecord::Entry& e : game.entries) {
    put_u16(out, e.move.raw());
    put_u16(out, std::uint16_t(e.score));
  }
  return out;
}

// --- Writer ---------------------------------------------------------------------

GameWriter::GameWriter(const std::string& file_path, bool append) : path(file_path) {
  bool continue_file = false;
  std::error_code ec;
  // For a missing file file_size sets ec and returns the largest possible value, so the size test
  // alone would pass. A missing or empty file is started anew.
  if (append && std::filesystem::file_size(path, ec) > 0 && !ec) {
    std::uint64_t keep;
    {
      // The block closes the reader before the file is cut. A wrong header throws here, while the
      // file is still unchanged.
      GameReader reader(path);
      GameRecord game;
      // The games themselves are not used; reading them moves valid_length() past the last
      // complete one.
      while (reader.next(game)) {
      }
      keep = reader.valid_length();
    }
    if (truncate(path.c_str(), off_t(keep)) != 0) throw TrainingDataError(system_error("cannot truncate", path));
    continue_file = true;
  }

  // O_APPEND makes each write go to the current end of the file, which is the end of the last
  // complete game after the cut.
  fd = open(path.c_str(), O_WRONLY | O_CREAT | (continue_file ? O_APPEND : O_TRUNC), 0644);
  if (fd < 0) throw TrainingDataError(system_error("cannot open", path));
  if (!continue_file) write_all(file_header());
}

GameWriter::~GameWriter() {
  if (fd >= 0) close(fd);
}

// The whole block is encoded first, so a game that cannot be represented throws before any byte
// reaches the file.
void GameWriter::write(const GameRecord& game) { write_all(encode_game(game)); }

void GameWriter::write_all(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may accept only part of the bytes, so the loop goes on from `done`. An interrupted
    // call is retried; a return of zero counts as failure, which keeps the loop from spinning.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw TrainingDataError(system_error("cannot write", path));
    done += std::size_t(n);
  }
}

// --- Reader ---------------------------------------------------------------------

GameReader::GameReader(const std::string& path) {
  file = std::fopen(path.c_str(), "rb");
  if (!file) throw TrainingDataError(system_error("cannot open", path));
  unsigned char header[FILE_HEADER_SIZE];
  const std::string expected = file_header();
  if (std::fread(header, 1, FILE_HEADER_SIZE, file) != FILE_HEADER_SIZE ||
      std::memcmp(header, expected.data(), FILE_HEADER_SIZE) != 0) {
    // The destructor does not run when a constructor throws, so the file has to be closed here.
    std::fclose(file);
    file = nullptr;
    throw TrainingDataError(path + " is not a training data file of version " + std::to_string(FORMAT_VERSION));
  }
}

GameReader::~GameReader() {
  if (file) std::fclose(file);
}

bool GameReader::read_bytes(void* out, std::size_t n) { return std::fread(out, 1, n, file) == n; }

// Fills the caller's record as it reads, so after a false return or an exception the record may
// mix old and new data.
bool GameReader::next(GameRecord& game) {
  if (truncated_) return false;

  unsigned char length;
  if (!read_bytes(&length, 1)) return false;  // clean end of file

  // From here on a short read means the last game was cut off.
  truncated_ = true;
  game.start_fen.resize(length);
  if (length && !read_bytes(game.start_fen.data(), length)) return false;

  unsigned char fixed[4];  // flags, result, move count
  if (!read_bytes(fixed, 4)) return false;
  game.chess960 = fixed[0] & 1;
  // Four bits can hold 0 to 15 but only 0 to 9 are kinds; the rest must be refused before the
  // cast, because the value is later used as an array index.
  const int end = (fixed[0] >> 1) & 15;
  if (end >= GAME_END_KINDS) throw TrainingDataError("unknown game end " + std::to_string(end));
  game.end = GameEnd(end);
  game.result = std::int8_t(fixed[1]);
  const std::size_t n = get_u16(fixed + 2);

  std::vector<unsigned char> moves(4 * n);
  if (n && !read_bytes(moves.data(), moves.size())) return false;
  game.entries.resize(n);
  for (std::size_t i = 0; i < n; ++i)
    game.entries[i] = {Move(get_u16(&moves[4 * i])), std::int16_t(get_u16(&moves[4 * i + 2]))};

  // Cleared only once the whole block is in. Every early return above leaves it set, and further
  // calls then stop at once.
  truncated_ = false;
  // Same sum as the reserve in encode_game; GameWriter cuts the file at this offset, so it must
  // match the layout exactly.
  valid_length_ += 1 + length + 4 + 4 * n;
  return true;
}

// --- Replay ---------------------------------------------------------------------

void replay_game(const GameRecord& game, const std::function<void(const TrainingPosition&)>& visit) {
  if (game.result < -1 || game.result > 1)
    throw TrainingDataError("game result " + std::to_string(game.result) + " out of range");

  // The position works with references to these states, so they must stay in place. A deque does
  // not move its elements in emplace_back; a vector would when it grows.
  std::deque<StateInfo> states(1);
  Position pos;
  if (auto error = pos.set_from_fen(game.start_fen, game.chess960, states.back()))
    throw TrainingDataError("bad start position '" + game.start_fen + "': " + error->what());

  for (const GameRecord::Entry& e : game.entries) {
    // Checked before do_move, which gets the move straight from the file.
    if (!pos.is_legal_move(e.move))
      throw TrainingDataError("illegal move " + std::to_string(e.move.raw()) + " in " + pos.fen());
    // An entry marked SCORE_SKIP is not visited, but its move is still played, since later
    // positions depend on it.
    if (e.score != SCORE_SKIP) {
      // When White won (+1) and Black is to move, the result handed out is -1.
      const int result = pos.side_to_move() == WHITE ? game.result : -game.result;
      // Must come before do_move: the score and the move belong to the position before the move,
      // and the visitor gets a reference to the live `pos`.
      visit(TrainingPosition{pos, e.score, result, pos.game_ply(), e.move});
    }
    states.emplace_back();
    pos.do_move(e.move, states.back());
  }
}

std::uint64_t for_each_training_position(const std::string& path,
                                         const std::function<void(const TrainingPosition&)>& visit) {
  GameReader reader(path);
  GameRecord game;
  std::uint64_t games = 0;
  // One game is in memory at a time. An incomplete last game is neither replayed nor counted,
  // while a game without scored positions still counts.
  while (reader.next(game)) {
    replay_game(game, visit);
    ++games;
  }
  return games;
}

}  // namespace Tarnwick::Training
