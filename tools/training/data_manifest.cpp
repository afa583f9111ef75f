/*
 * Turns a manifest into lines of "key: value" text and back, and stores that text on disk. Small
 * writers build the compound values (endings, runs) and matching parsers take them apart, so a
 * change to one side's wording or field order needs the same change on the other. Parsing goes
 * line by line; a helper that meets a malformed value ends in bad_line, which throws with the
 * whole line in the message. read_manifest adds the path to such an error, and write_manifest goes
 * through a temporary file.
 */
#include "training/data_manifest.h"

#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace Tarnwick::Training {

namespace {

constexpr const char* TITLE = "# Velmora training data manifest (tools/training/README.md)";

// Rounds to whole seconds because to_count, which reads the value back, accepts no decimal point.
// 12.7 is written as "13" and comes back as 13.0, so fractions do not survive a round trip.
std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", seconds);
  return text;
}

// Writes each kind in enum order, zero counts included, as in "not recorded 0, checkmate 12". The
// names contain spaces, but the count is the part after the last one.
std::string endings_text(const GameStatistics& s) {
  std::string text;
  for (int end = 0; end < GAME_END_KINDS; ++end)
    text += (end ? ", " : "") + std::string(game_end_name(GameEnd(end))) + " " +
            std::to_string(s.endings[std::size_t(end)]);
  return text;
}

// parse_run checks the fields by position, so their order here is part of the format.
std::string run_text(const GeneratorRun& run) {
  return "started " + run.started + ", commit " + run.engine_commit + ", network " + run.network_sha256 + ", games " +
         std::to_string(run.games) + ", positions " + std::to_string(run.positions) + ", cpu-seconds " +
         seconds_text(run.cpu_seconds) + ", options " + run.options;
}

// Being [[noreturn]] lets functions with a return value, such as to_count, end with this call.
[[noreturn]] void bad_line(const std::string& line) {
  throw TrainingDataError("manifest line not understood: '" + line + "'");
}

std::uint64_t to_count(const std::string& text, const std::string& line) {
  std::size_t used = 0;
  try {
    const unsigned long long value = std::stoull(text, &used);
    // stoull stops quietly at the first character that is not a digit and wraps negative numbers.
    // Comparing `used` with the length rejects "12x", and the sign test rejects "-1", which would
    // otherwise become a huge count.
    if (used == text.size() && !text.empty() && text[0] != '-') return value;
  } catch (const std::exception&) {
  }
  // Reached both when the test above fails and when stoull throws, on text without a number or a
  // value too large for the type.
  bad_line(line);
}

// "name value" -> value, checking the name.
std::string after_name(const std::string& item, const std::string& name, const std::string& line) {
  // The space is part of the comparison, so with the name "games" the item "games 12" passes and
  // "games12" does not. An item that is too short compares unequal, which keeps the substr below
  // within range.
  if (item.compare(0, name.size() + 1, name + " ") != 0) bad_line(line);
  return item.substr(name.size() + 1);
}

// Splits "a, b, c" at ", ".
std::vector<std::string> items(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t comma; (comma = text.find(", ", start)) != std::string::npos; start = comma + 2)
    out.push_back(text.substr(start, comma - start));
  // The rest after the last separator is an item too, so the result has at least one element; an
  // empty text gives one empty item.
  out.push_back(text.substr(start));
  return out;
}

GeneratorRun parse_run(const std::string& value, const std::string& line) {
  // The options come last and may contain anything.
  const std::size_t options_at = value.find(", options ");
  if (options_at == std::string::npos) bad_line(line);
  // Only the part before the options is split, since commas inside the options would produce extra
  // fields.
  const std::vector<std::string> fields = items(value.substr(0, options_at));
  // Must come before the indexing below: started, commit, network, games, positions and
  // cpu-seconds make six.
  if (fields.size() != 6) bad_line(line);
  GeneratorRun run;
  run.started = after_name(fields[0], "started", line);
  run.engine_commit = after_name(fields[1], "commit", line);
  run.network_sha256 = after_name(fields[2], "network", line);
  run.games = to_count(after_name(fields[3], "games", line), line);
  run.positions = to_count(after_name(fields[4], "positions", line), line);
  run.cpu_seconds = double(to_count(after_name(fields[5], "cpu-seconds", line), line));
  // 10 is the length of ", options ". The search took its first occurrence, so the same words
  // inside the options stay part of them.
  run.options = value.substr(options_at + 10);
  return run;
}

void parse_endings(const std::string& value, GameStatistics& s, const std::string& line) {
  for (const std::string& item : items(value)) {
    // Splitting at the last space keeps names of several words whole: "no mating material 3" gives
    // "no mating material" and "3".
    const std::size_t space = item.rfind(' ');
    if (space == std::string::npos) bad_line(line);
    const std::string name = item.substr(0, space);
    // Kinds are found by name, not by position, so the items may come in any order and a kind that
    // is not listed keeps its count.
    int end = 0;
    while (end < GAME_END_KINDS && game_end_name(GameEnd(end)) != name) ++end;
    if (end == GAME_END_KINDS) bad_line(line);
    s.endings[std::size_t(end)] = to_count(item.substr(space + 1), line);
  }
}

void parse_results(const std::string& value, GameStatistics& s, const std::string& line) {
  const std::vector<std::string> fields = items(value);
  if (fields.size() != 3) bad_line(line);
  // The text runs white, draws, black, while the array is indexed by White's result + 1, hence 2,
  // 1, 0.
  s.results[2] = to_count(after_name(fields[0], "white", line), line);
  s.results[1] = to_count(after_name(fields[1], "draws", line), line);
  s.results[0] = to_count(after_name(fields[2], "black", line), line);
}

}  // namespace

std::string DataManifest::text() const {
  std::string out = std::string(TITLE) + "\n";
  out += "data: " + data_file + "\n";
  out += "format: " + std::to_string(FORMAT_VERSION) + "\n";
  out += "seed: " + std::to_string(seed) + "\n";
  out += "next-game: " + std::to_string(next_game) + "\n";
  out += "games: " + std::to_string(totals.games) + "\n";
  out += "moves: " + std::to_string(totals.moves) + "\n";
  out += "positions: " + std::to_string(totals.positions) + "\n";
  out += "results: white " + std::to_string(totals.results[2]) + ", draws " + std::to_string(totals.results[1]) +
         ", black " + std::to_string(totals.results[0]) + "\n";
  out += "endings: " + endings_text(totals) + "\n";
  out += "cpu-seconds: " + seconds_text(cpu_seconds) + "\n";
  // One line per run, oldest first as stored; parse appends them in the same order.
  for (const GeneratorRun& run : runs) out += "run: " + run_text(run) + "\n";
  return out;
}

// Keys may come in any order. A repeated key overwrites the earlier value, except "run", which
// adds an entry. Only the data line is required; other fields without a line keep their defaults.
DataManifest DataManifest::parse(const std::string& text) {
  DataManifest m;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // The first ": " separates key and value, so a later one, for example inside the options of a
    // run, stays in the value.
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos) bad_line(line);
    const std::string key = line.substr(0, colon), value = line.substr(colon + 2);
    if (key == "data")
      m.data_file = value;
    else if (key == "format") {
      // Another format version is refused here instead of being read with the wrong rules.
      if (to_count(value, line) != FORMAT_VERSION) bad_line(line);
    } else if (key == "seed")
      m.seed = to_count(value, line);
    else if (key == "next-game")
      m.next_game = to_count(value, line);
    else if (key == "games")
      m.totals.games = to_count(value, line);
    else if (key == "moves")
      m.totals.moves = to_count(value, line);
    else if (key == "positions")
      m.totals.positions = to_count(value, line);
    else if (key == "results")
      parse_results(value, m.totals, line);
    else if (key == "endings")
      parse_endings(value, m.totals, line);
    else if (key == "cpu-seconds")
      m.cpu_seconds = double(to_count(value, line));
    else if (key == "run")
      m.runs.push_back(parse_run(value, line));
    else
      bad_line(line);
  }
  if (m.data_file.empty()) throw TrainingDataError("manifest without a data line");
  return m;
}

std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  // gmtime_r fills the caller's struct, where gmtime would use a static buffer shared between
  // threads.
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::string manifest_path(const std::string& data_path) {
  std::filesystem::path path(data_path);
  // Only the last extension is replaced: "x.y.vdata" becomes "x.y.manifest.txt". A name without an
  // extension just gets the new one.
  return path.replace_extension(".manifest.txt").string();
}

std::optional<DataManifest> read_manifest(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    // A failed open has two meanings: no file yet, which is a normal answer, or a file that is
    // there but cannot be opened, which must not pass for a missing one.
    if (!std::filesystem::exists(path)) return std::nullopt;
    throw TrainingDataError("cannot read " + path);
  }
  std::ostringstream text;
  text << in.rdbuf();
  try {
    return DataManifest::parse(text.str());
  } catch (const TrainingDataError& e) {
    // parse sees only the text, so the path is added here.
    throw TrainingDataError(path + ": " + e.what());
  }
}

void write_manifest(const std::string& path, const DataManifest& manifest) {
  // The temporary name is in the same folder as the target, because a rename can replace a file in
  // one step only within one file system.
  const std::string temporary = path + ".new";
  {
    // The inner block closes the stream before the rename. Truncating discards what an interrupted
    // earlier attempt may have left.
    std::ofstream out(temporary, std::ios::trunc);
    out << manifest.text();
    // Without the flush, a failure to write the buffered bytes would show only at closing, after
    // the check below.
    out.flush();
    if (!out) throw TrainingDataError("cannot write " + temporary);
  }
  std::error_code ec;
  // The error_code form does not throw filesystem_error, so callers get a TrainingDataError here
  // as well.
  std::filesystem::rename(temporary, path, ec);
  if (ec) throw TrainingDataError("cannot replace " + path + ": " + ec.message());
}

}  // namespace Tarnwick::Training
