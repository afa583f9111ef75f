// Games played elsewhere as training data: reads PGN files written by match
// runners (fastchess, cutechess; for example a data-generation workload of a
// distributed testing framework) and writes them in our training-data format
// with a manifest beside it, scored and filtered like our own self-play.
//
//   pgn_convert --out FILE.vdata GAMES.pgn [more.pgn ...]
//
// Nothing is written unless every game converts: malformed PGN ends the run
// with a message naming the file, the game and the move. Unfinished games
// ("*") are skipped and counted.
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "core/bitboard.h"
#include "core/position.h"
#include "training/data_manifest.h"
#include "training/game_records.h"
#include "training/game_statistics.h"
#include "training/pgn_conversion.h"
#include "velmora_build_commit.h"

using namespace Tarnwick;
using namespace Tarnwick::Training;

namespace {

struct Arguments {
  std::string out;
  std::vector<std::string> inputs;
};

[[noreturn]] void usage_error(const std::string& what) {
  std::cerr << "pgn_convert: " << what << "\nusage: pgn_convert --out FILE.vdata GAMES.pgn [more.pgn ...]\n";
  std::exit(2);
}

Arguments read_arguments(int argc, char* argv[]) {
  Arguments args;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--out" && i + 1 < argc)
      args.out = argv[++i];
    else if (word.starts_with("--"))
      usage_error("unknown option " + word);
    else
      args.inputs.push_back(word);
  }
  if (args.out.empty() || args.inputs.empty()) usage_error("an output file and at least one PGN file are needed");
  if (std::filesystem::exists(args.out)) usage_error(args.out + " exists already");
  return args;
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Every finished game of the files; exits with the reader's message on the first error.
std::vector<GameRecord> convert_all(const std::vector<std::string>& inputs, std::uint64_t& unfinished) {
  std::vector<GameRecord> records;
  for (const std::string& path : inputs) {
    std::ifstream in(path);
    if (!in) usage_error("cannot read " + path);
    try {
      PgnReader reader(in);
      while (auto game = reader.next()) {
        if (game->result == "*") {
          ++unfinished;
          continue;
        }
        records.push_back(pgn_to_record(*game));
      }
    } catch (const PgnError& e) {
      std::cerr << "pgn_convert: " << path << ": " << e.what() << "\nnothing written\n";
      std::exit(1);
    }
  }
  return records;
}

std::string options_text(const Arguments& args) {
  std::string text = "pgn_convert";
  for (const std::string& input : args.inputs) text += " " + input;
  return text;
}

}  // namespace

int main(int argc, char* argv[]) {
  init_bitboards();
  Position::init();
  const Arguments args = read_arguments(argc, argv);
  const std::string started = utc_now();

  std::uint64_t unfinished = 0;
  const std::vector<GameRecord> records = convert_all(args.inputs, unfinished);

  // Written under a temporary name and renamed once complete: a failed run
  // leaves no half-written data file behind.
  const std::string partial = args.out + ".partial";
  GameStatistics totals;
  try {
    {
      GameWriter writer(partial);
      for (const GameRecord& record : records) {
        writer.write(record);
        totals.add(record);
      }
    }
    std::filesystem::rename(partial, args.out);
  } catch (const std::exception& e) {
    std::filesystem::remove(partial);
    std::cerr << "pgn_convert: cannot write " << args.out << ": " << e.what() << "\n";
    return 1;
  }

  DataManifest manifest;
  manifest.data_file = std::filesystem::path(args.out).filename();
  manifest.next_game = totals.games;
  manifest.totals = totals;
  manifest.cpu_seconds = cpu_seconds();
  manifest.runs.push_back({started, VELMORA_BUILD_COMMIT, "unknown (games read from PGN)", options_text(args),
                           totals.games, totals.positions, manifest.cpu_seconds});
  write_manifest(manifest_path(args.out), manifest);

  std::cout << args.out << ": " << totals.report(0);
  if (unfinished) std::cout << "skipped " << unfinished << " unfinished games (result '*')\n";
  return 0;
}
