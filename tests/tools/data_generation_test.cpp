// Data generation across runs: continued files go on with the game numbers
// of their manifest (no game twice), manifests read back what was written,
// and a soft node budget ends searches only where an iteration ends.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "core/bitboard.h"
#include "core/position.h"
#include "search/thread.h"
#include "search/worker.h"
#include "training/data_generator.h"
#include "training/data_manifest.h"
#include "uci/engine_search.h"
#include "training/sha256.h"
#include "uci/engine.h"

using namespace Tarnwick;
using namespace Tarnwick::Training;
namespace fs = std::filesystem;

namespace {

class DataGenerationTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    init_bitboards();
    Position::init();
  }

  void TearDown() override {
    for (const std::string& file : files) {
      fs::remove(file);
      fs::remove(manifest_path(file));
    }
  }

  std::string temp_file(const std::string& name) {
    files.push_back((fs::temp_directory_path() / (name + "_" + std::to_string(getpid()) + ".vdata")).string());
    return files.back();
  }

  static GeneratorSettings small_run(const std::string& out, std::optional<std::uint64_t> seed, int games) {
    GeneratorSettings settings;
    settings.out_file = out;
    settings.threads = 1;
    settings.hash_mb = 1;
    settings.seed = seed;
    settings.target_games = std::uint64_t(games);
    settings.play.nodes = NodeBudget::hard_only(200);
    settings.openings.check_nodes = 200;
    return settings;
  }

  static void generate(const GeneratorSettings& settings) {
    std::atomic<bool> stop{false};
    DataGenerator(settings).run(stop, nullptr);
  }

  std::vector<std::string> files;
};

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Games 0-1 and then 2-3 written by two runs make the same file as one run
// of games 0-3: the second run neither replays an opening nor skips one.
TEST_F(DataGenerationTest, ContinuedFileGoesOnWithTheGameNumbers) {
  const std::string pieces = temp_file("continued"), whole = temp_file("whole");
  generate(small_run(pieces, 5, 2));
  GeneratorSettings more = small_run(pieces, std::nullopt, 2);  // the file's own seed
  more.append = true;
  generate(more);
  generate(small_run(whole, 5, 4));
  EXPECT_EQ(file_bytes(pieces), file_bytes(whole));

  const DataManifest manifest = *read_manifest(manifest_path(pieces));
  EXPECT_EQ(manifest.seed, 5u);
  EXPECT_EQ(manifest.next_game, 4u);
  EXPECT_EQ(manifest.totals, read_manifest(manifest_path(whole))->totals);
  ASSERT_EQ(manifest.runs.size(), 2u);
  EXPECT_EQ(manifest.runs[0].games + manifest.runs[1].games, 4u);
  EXPECT_EQ(manifest.runs[0].positions + manifest.runs[1].positions, manifest.totals.positions);
}

TEST_F(DataGenerationTest, ContinuingIsRefusedWhenGamesCouldRepeat) {
  const std::string file = temp_file("refused");
  generate(small_run(file, 5, 1));

  GeneratorSettings other_seed = small_run(file, 6, 1);
  other_seed.append = true;
  EXPECT_THROW(DataGenerator{other_seed}, TrainingDataError);

  fs::remove(manifest_path(file));  // numbers played unknown
  GeneratorSettings unknown = small_run(file, 5, 1);
  unknown.append = true;
  EXPECT_THROW(DataGenerator{unknown}, TrainingDataError);
}

TEST_F(DataGenerationTest, RunsWithoutASeedDrawFreshOnes) {
  const std::string a = temp_file("fresh_a"), b = temp_file("fresh_b");
  DataGenerator first(small_run(a, std::nullopt, 1)), second(small_run(b, std::nullopt, 1));
  EXPECT_NE(first.seed(), second.seed());
  EXPECT_EQ(read_manifest(manifest_path(a))->seed, first.seed());
}

TEST_F(DataGenerationTest, ManifestReadsBackWhatWasWritten) {
  DataManifest m;
  m.data_file = "net-e21bacd1-soft5000-s7.vdata";
  m.seed = 7;
  m.next_game = 1280;
  m.totals.games = 1100;
  m.totals.moves = 120345;
  m.totals.positions = 80123;
  m.totals.results = {500, 100, 500};
  m.totals.endings[std::size_t(GameEnd::Checkmate)] = 300;
  m.totals.endings[std::size_t(GameEnd::NoMatingMaterial)] = 20;
  m.totals.endings[std::size_t(GameEnd::WinAdjudication)] = 700;
  m.totals.endings[std::size_t(GameEnd::DrawAdjudication)] = 80;
  m.cpu_seconds = 3600;
  m.runs.push_back({"2026-12-14T07:04:10Z", "71008c1f9f8b", std::string(64, 'a'),
                    "--threads 2 --soft-nodes 5000 --net /tmp/a, b.nnue --syzygy x:y", 1000, 70000, 3000});
  m.runs.push_back({"2026-12-14T09:00:00Z", "71008c1f9f8b-dirty", std::string(64, 'b'), "--nodes 1000", 100, 10123,
                    600});
  EXPECT_EQ(DataManifest::parse(m.text()), m);

  const std::string file = temp_file("manifest");
  write_manifest(manifest_path(file), m);
  EXPECT_EQ(read_manifest(manifest_path(file)), m);
  EXPECT_EQ(read_manifest(temp_file("no_such_data")), std::nullopt);

  for (const char* damaged : {"data: x.vdata\nseed: 12x\n", "data: x.vdata\ncolour: blue\n", "seed: 1\n",
                              "data: x.vdata\nendings: checkmate 1, lost on time 2\n", "data: x.vdata\nformat: 2\n"})
    EXPECT_THROW(DataManifest::parse(damaged), TrainingDataError) << damaged;
}

// A soft budget ends the search right after the first iteration that
// reaches it: the same nodes and score as a search limited to that depth.
TEST_F(DataGenerationTest, SoftNodeBudgetEndsSearchesWhereAnIterationEnds) {
  const std::string fen = "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4";
  constexpr std::uint64_t SOFT = 3000;
  Engine engine;
  configure_engine(engine, 1, "");
  clear_for_new_game(engine, 1);
  const SearchResult soft = search_nodes(engine, fen, false, {}, NodeBudget::soft_only(SOFT));
  EXPECT_GE(soft.nodes, SOFT);
  EXPECT_LT(soft.nodes, SOFT * NodeBudget::SOFT_CAP_FACTOR);

  // Depth by depth from the same fresh state, until an iteration ends past the budget.
  for (int depth = 1; depth < 64; ++depth) {
    clear_for_new_game(engine, 1);
    engine.set_on_full_info(nullptr);
    engine.get_states() = std::make_unique<StateList>(1);
    ASSERT_FALSE(engine.get_position().set_from_fen(fen, false, engine.get_states()->back()));
    Search::LimitsType limits;
    limits.depth = depth;
    engine.go(limits);
    engine.wait_until_idle();
    const std::uint64_t nodes = engine.get_threads().nodes_searched();
    const Value score = engine.get_threads().main_thread()->worker->root_moves[0].uci_score;
    if (nodes < SOFT) continue;
    EXPECT_EQ(soft.nodes, nodes) << "depth " << depth;
    EXPECT_EQ(soft.score, score) << "depth " << depth;
    return;
  }
  FAIL() << "no iteration reached the budget";
}

// Manifests name networks by SHA-256: the published test vectors, with
// messages that pad into one block, into two, and span many.
TEST(Sha256Test, PublishedVectors) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(sha256_hex(std::string(1000, 'a')), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
}
