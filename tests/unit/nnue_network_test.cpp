#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <random>

#include "network_stream_buffers.h"
#include "nnue/layer_stack.h"
#include "nnue/network.h"

namespace Tarnwick::Eval::NNUE {
namespace {

using Test::ChainBuffer;
using Test::MatchBuffer;

// Copies the four bytes as they lie in memory, so the result is little-endian on a little-endian
// host.
std::string le32(std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// GoogleTest builds a new fixture object for each test, so parameters overwritten by a refused
// file do not reach the next test.
class NetworkFile : public ::testing::Test {
 protected:
  NetworkPtr net = make_network();
  std::string_view image = embedded_network();
  // Offsets in the built-in image, whose description (the word at byte 8
  // gives its length) differs from network to network.
  std::size_t description_length() const {
    // Stays 0 if the image is too short to hold the length word.
    std::uint32_t n = 0;
    if (image.size() >= 12) std::memcpy(&n, image.data() + 8, 4);
    return n;
  }
  // The 12 bytes before the description are three 32-bit words: version, network hash and
  // description length.
  std::size_t transformer_hash_offset() const { return 12 + description_length(); }
  // The layer stacks end the file, so their start is counted back from the full size.
  std::size_t first_stack_offset() const {
    return network_file_size(description_length()) - LAYER_STACKS * FILE_LAYER_STACK_BYTES;
  }

  // Gives the file's description, or nothing if it was refused. An accepted file may have an empty
  // description, so test the optional and not the string.
  std::optional<std::string> read(std::streambuf& buffer) {
    std::istream in(&buffer);
    return net->read_network(in);
  }
};

TEST_F(NetworkFile, EmbeddedImageLoadsAndExportsByteIdentical) {
  // The offsets used by the other tests hold only if the image has exactly the size its header
  // implies.
  ASSERT_EQ(image.size(), network_file_size(description_length()));
  EvalFile eval_file;
  ASSERT_TRUE(net->load_internal(eval_file));
  EXPECT_EQ(eval_file.current, DEFAULT_NETWORK_NAME);
  EXPECT_EQ(eval_file.description, image.substr(12, description_length()));

  MatchBuffer sink;
  // The sink gets the expected bytes before the export starts, and matched() is asked once
  // everything is written.
  sink.view(image);
  std::ostream out(&sink);
  ASSERT_TRUE(net->write_network(out, eval_file.description));
  EXPECT_TRUE(sink.matched());
}

TEST_F(NetworkFile, DamagedFilesAreRejected) {
  struct Case {
    const char* what;
    std::size_t offset;  // where a wrong 32-bit word is put
  };
  // The first and last stacks are both damaged, so a reader that checks only the first stack's
  // hash would fail here.
  const Case words[] = {{"version", 0},
                        {"network hash", 4},
                        {"transformer hash", transformer_hash_offset()},
                        {"first stack hash", first_stack_offset()},
                        {"last stack hash", first_stack_offset() + (LAYER_STACKS - 1) * FILE_LAYER_STACK_BYTES}};
  const std::string bad = le32(0x12345678);
  for (const Case& c : words) {
    ChainBuffer buffer;
    // Four bytes replace four bytes, so the length stays right and only the wrong word can be the
    // reason for refusal.
    buffer.view(image.substr(0, c.offset)).own(bad).view(image.substr(c.offset + 4));
    EXPECT_FALSE(read(buffer)) << c.what;
  }
  ChainBuffer truncated;
  truncated.view(image.substr(0, image.size() - 1));
  EXPECT_FALSE(read(truncated));
  ChainBuffer trailing;
  trailing.view(image).own("x");
  EXPECT_FALSE(read(trailing));
  ChainBuffer short_description;  // the length word promises more than there is
  // The header claims a description of 1 GiB while 100 bytes follow.
  short_description.view(image.substr(0, 8)).own(le32(1 << 30)).view(image.substr(12, 100));
  EXPECT_FALSE(read(short_description));

  // The same network object has just refused every file above, so this also shows that a refusal
  // does not block a later read.
  ChainBuffer intact;
  intact.view(image);
  EXPECT_TRUE(read(intact));
}

TEST_F(NetworkFile, EmptyDescriptionIsValid) {
  ChainBuffer buffer;
  // The length word is 0 and the old description's bytes are left out, so the transformer hash
  // follows at byte 12.
  buffer.view(image.substr(0, 8)).own(le32(0)).view(image.substr(transformer_hash_offset()));
  const auto description = read(buffer);
  ASSERT_TRUE(description);
  EXPECT_EQ(*description, "");
}

// A file with random parameters everywhere the in-memory arrangement differs
// from file order: reading it must give the canonical arithmetic, and writing
// it back must give the same bytes.
TEST_F(NetworkFile, ArrangedParametersRoundTrip) {
  std::mt19937 rng(7);
  auto random_bytes = [&](std::size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = char(rng());
    return s;
  };
  const std::string description = "round trip";
  std::string head = le32(FILE_VERSION) + le32(NETWORK_HASH) + le32(std::uint32_t(description.size())) +
                     description + le32(TRANSFORMER_HASH) + random_bytes(2048);
  std::vector<std::string> stacks;
  for (int b = 0; b < LAYER_STACKS; ++b) {
    // Small biases keep the sums in a range where every activation is exercised.
    std::string s = le32(LAYER_STACK_HASH);
    for (int j = 0; j < 32; ++j) s += le32(std::uint32_t(int(rng() % 20001) - 10000));
    s += random_bytes(32 * 1024);
    for (int j = 0; j < 32; ++j) s += le32(std::uint32_t(int(rng() % 2001) - 1000));
    s += random_bytes(32 * 64) + le32(std::uint32_t(int(rng() % 2001) - 1000)) + random_bytes(128);
    stacks.push_back(std::move(s));
  }
  ChainBuffer in;
  in.view(head).zeros(FILE_THREAT_BYTES + FILE_PAWN_PAIR_BYTES + FILE_PSQ_BYTES);
  for (const std::string& s : stacks) in.view(s);
  ASSERT_TRUE(read(in));

  MatchBuffer sink;
  sink.view(head).zeros(FILE_THREAT_BYTES + FILE_PAWN_PAIR_BYTES + FILE_PSQ_BYTES);
  for (const std::string& s : stacks) sink.view(s);
  std::ostream out(&sink);
  ASSERT_TRUE(net->write_network(out, description));
  EXPECT_TRUE(sink.matched());

  // Canonical forward pass straight from the file bytes of stack 5.
  const std::string& s = stacks[5];
  auto i32 = [&](std::size_t off) {
    std::int32_t v;
    std::memcpy(&v, s.data() + off, 4);
    return v;
  };
  auto i8 = [&](std::size_t off) { return int(std::int8_t(s[off])); };
  TransformedInput input{};
  for (int i = 0; i < 1024; ++i) input.bytes[i] = (i % 7 == 0) ? 0 : std::uint8_t(rng() % 128);
  auto sat = [](std::int64_t x) { return int(std::clamp<std::int64_t>(x, -32768, 32767)); };
  std::int64_t h1[32], h2[32];
  int u[128];
  for (int j = 0; j < 32; ++j) {
    h1[j] = i32(4 + 4 * j);
    for (int i = 0; i < 1024; ++i) h1[j] += input.bytes[i] * i8(132 + 1024 * j + i);
    u[j] = std::min(127, (sat(h1[j]) * sat(h1[j])) >> 21);
    u[32 + j] = std::min(127, std::max(sat(h1[j]), 0) >> 7);
  }
  for (int j = 0; j < 32; ++j) {
    h2[j] = i32(32900 + 4 * j);
    for (int i = 0; i < 64; ++i) h2[j] += u[i] * i8(33028 + 64 * j + i);
    u[64 + j] = std::min(127, (sat(h2[j]) * sat(h2[j])) >> 19);
    u[96 + j] = std::min(127, std::max(sat(h2[j]), 0) >> 6);
  }
  std::int64_t expected = i32(35076) + h1[30] - h1[31];
  for (int i = 0; i < 128; ++i) expected += u[i] * i8(35080 + i);
  EXPECT_EQ(propagate_scalar(net->stacks[5], input), expected);
  EXPECT_EQ(propagate(net->stacks[5], input), expected);
}

// Buckets whose stacks hold the same parameters are evaluated from the first
// of them; a single differing weight keeps a stack apart.
TEST_F(NetworkFile, BucketsWithEqualStacksShareTheFirstCopy) {
  std::mt19937 rng(9);
  for (int b = 0; b < 3; ++b) {
    LayerStack& s = net->stacks[b];
    for (auto& w : s.l1_weights) w = std::int8_t(rng());
    for (auto& w : s.l2_weights) w = std::int8_t(rng());
    s.output_bias = int(rng() % 100);
  }
  for (int b = 3; b < LAYER_STACKS; ++b) net->stacks[b] = net->stacks[b % 3];
  net->stacks[7].output_weights[3] ^= 1;
  net->stacks[8].l1_biases[0] += 1;
  net->prepare_stacks();
  for (int b = 0; b < LAYER_STACKS; ++b) {
    const LayerStack* expected = b == 7 || b == 8 ? &net->stacks[b] : &net->stacks[b % 3];
    EXPECT_EQ(&net->stack_for_bucket(b), expected) << "bucket " << b;
  }
}

// A zero-filled network has equal halves everywhere; one differing byte in
// the upper half of the biases or of any row (first and last rows of each
// table) makes the updates cover every neuron again.
TEST_F(NetworkFile, MirroredHalvesAreDetected) {
  net->prepare_transformer();
  EXPECT_TRUE(net->mirrored_halves);
  struct Case {
    const char* what;
    std::int8_t* byte;
  };
  const Case cases[] = {
      {"biases", reinterpret_cast<std::int8_t*>(&net->biases[ACCUMULATOR_SIZE - 1])},
      {"first threat row", &net->threat_weights[0][HALF_SIZE]},
      {"last pawn-pair row", &net->threat_weights[THREAT_ROWS - 1][ACCUMULATOR_SIZE - 1]},
      {"first piece-square row", &net->psq_weights[0][0][HALF_SIZE + 7]},
      {"last piece-square row", &net->psq_weights[PSQ_VARIANTS - 1][PSQ_FEATURES - 1][ACCUMULATOR_SIZE - 1]},
  };
  for (const Case& c : cases) {
    *c.byte = 1;
    net->prepare_transformer();
    EXPECT_FALSE(net->mirrored_halves) << c.what;
    *c.byte = 0;
  }
  net->prepare_transformer();
  EXPECT_TRUE(net->mirrored_halves);
}

TEST(NetworkMessages, VerificationTexts) {
  // An empty request and the default name both mean the built-in network, so neither is an error
  // while that one is loaded.
  EvalFile loaded{DEFAULT_NETWORK_NAME, "d"};
  EXPECT_FALSE(network_error_text(loaded, ""));
  EXPECT_FALSE(network_error_text(loaded, DEFAULT_NETWORK_NAME));
  EXPECT_EQ(network_info_line(DEFAULT_NETWORK_NAME),
            "NNUE evaluation using nn-d1ee674a62ca.nnue (129MiB, (131952, 1024, 32, 32, 1))");
  const auto error = network_error_text(loaded, "missing.nnue");
  ASSERT_TRUE(error);
  EXPECT_EQ(*error,
            "ERROR: Network evaluation parameters compatible with the engine must be available.\n"
            "ERROR: The network file missing.nnue was not loaded successfully.\n"
            "ERROR: The UCI option EvalFile might need to specify the full path, including the directory name, "
            "to the network file.\n"
            "ERROR: The default net can be downloaded from: https://velmora-chess.org/networks/nn-d1ee674a62ca.nnue\n"
            "ERROR: The engine will be terminated now.\n");
  // An empty request is still an error when no network is recorded as loaded.
  EXPECT_TRUE(network_error_text(EvalFile{}, ""));
}

// The process id in the directory name keeps test processes running at the same time apart.
// TearDown also runs after a failed assertion, so the large files do not pile up.
class NetworkLoading : public NetworkFile {
 protected:
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("velmora_net_" + std::to_string(::getpid()));
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // Writes the parts back to back, so a damaged file can be made from views of the image without
  // building a full copy first.
  void write_file(const std::filesystem::path& p, std::initializer_list<std::string_view> parts) {
    std::ofstream f(p, std::ios::binary);
    for (std::string_view part : parts) f.write(part.data(), std::streamsize(part.size()));
  }
};

TEST_F(NetworkLoading, LoadsFromFilesAndFallsBackSilently) {
  // One record serves the whole test, and each refused load is judged against the state the step
  // before it left. The order of the steps matters.
  EvalFile ef;
  net->load(dir.string(), "", ef);
  EXPECT_EQ(ef.current, DEFAULT_NETWORK_NAME);

  // A name relative to the executable's directory, and an absolute one.
  write_file(dir / "copy.nnue", {image});
  net->load(dir.string(), "copy.nnue", ef);
  EXPECT_EQ(ef.current, "copy.nnue");
  // The directory does not exist, which shows that an absolute path is used without it.
  net->load("/nonexistent", (dir / "copy.nnue").string(), ef);
  EXPECT_EQ(ef.current, (dir / "copy.nnue").string());

  // Missing: nothing changes, and verification would stop the engine.
  net->load(dir.string(), "missing.nnue", ef);
  EXPECT_EQ(ef.current, (dir / "copy.nnue").string());
  EXPECT_TRUE(network_error_text(ef, "missing.nnue"));

  // A file of another length than its header gives is refused before it
  // overwrites anything: the loaded network stays, under its name.
  const std::uint64_t loaded = net->get_content_hash();
  write_file(dir / "long.nnue", {image, "x"});
  write_file(dir / "short.nnue", {image.substr(0, image.size() / 2)});
  for (const char* name : {"long.nnue", "short.nnue"}) {
    net->load(dir.string(), (dir / name).string(), ef);
    EXPECT_EQ(ef.current, (dir / "copy.nnue").string()) << name;
    EXPECT_EQ(net->get_content_hash(), loaded) << name;
  }

  // A damaged file of the right length overwrites parameters: back to the
  // empty name restores the built-in one.
  write_file(dir / "damaged.nnue",
             {image.substr(0, first_stack_offset()), le32(0x12345678), image.substr(first_stack_offset() + 4)});
  net->load(dir.string(), (dir / "damaged.nnue").string(), ef);
  EXPECT_TRUE(network_error_text(ef, (dir / "damaged.nnue").string()));
  net->load(dir.string(), "", ef);
  EXPECT_EQ(ef.current, DEFAULT_NETWORK_NAME);
  // Exporting and comparing every byte shows that nothing of the damaged file is left, which the
  // restored name alone would not prove.
  MatchBuffer sink;
  sink.view(image);
  std::ostream out(&sink);
  ASSERT_TRUE(net->write_network(out, ef.description));
  EXPECT_TRUE(sink.matched());
}

// With nothing loaded there is nothing to export (the engine always has a
// network, so only here; the other messages are the protocol tests').
TEST_F(NetworkLoading, ExportWithoutALoadedNetworkIsRefused) {
  // Neither the network nor the record has been through a load here. The refusal comes back as
  // text.
  EvalFile ef;
  EXPECT_EQ(save_network(*net, ef, std::nullopt),
            "Failed to export a net. No network file is currently loaded. Please load a network file first.");
}

}  // namespace
}  // namespace Tarnwick::Eval::NNUE
