// Network file reading and writing, the built-in image, and the load,
// export and verification operations built on them.
#include "nnue/network.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <new>
#include <ostream>

#include "nnue/layer_stack.h"
#include "nnue/weight_layout.h"
#include "platform/hashing.h"

// Bounds of the built-in network image (assembled from the generated file).
extern "C" const char velmora_default_network_begin[];
extern "C" const char velmora_default_network_end[];

namespace Tarnwick::Eval::NNUE {

namespace {

// Host order is little-endian on every target we build for, so integers are
// read and written as they lie in memory.
template <typename T>
void read_raw(std::istream& in, T* dst, std::size_t count) {
  // A short read shows only in the stream's state, so callers test the stream before they use what
  // was read.
  in.read(reinterpret_cast<char*>(dst), std::streamsize(sizeof(T) * count));
}

template <typename T>
void write_raw(std::ostream& out, const T* src, std::size_t count) {
  // Errors show in the stream's state here as well, which write_network tests after each group of
  // writes.
  out.write(reinterpret_cast<const char*>(src), std::streamsize(sizeof(T) * count));
}

std::uint32_t read_u32(std::istream& in) {
  // Once the stream has failed, further reads extract nothing and leave this zero, so several
  // calls can share one check of the stream afterwards, as the three header fields in read_into
  // do.
  std::uint32_t v = 0;
  read_raw(in, &v, 1);
  return v;
}

void write_u32(std::ostream& out, std::uint32_t v) { write_raw(out, &v, 1); }

// File-order layer stack parameters, as they stand in a network file.
struct FileLayerStack {
  // Each member is read and written by its own call, so padding between members never reaches a
  // network file. Weights stand neuron by neuron: the weight of input i for first-layer neuron j
  // is l1_weights[j * ACCUMULATOR_SIZE + i].
  std::int32_t l1_biases[L1_SIZE];
  std::int8_t l1_weights[L1_SIZE * ACCUMULATOR_SIZE];
  std::int32_t l2_biases[L2_SIZE];
  std::int8_t l2_weights[L2_SIZE * L2_INPUTS];
  std::int32_t output_bias;
  std::int8_t output_weights[OUTPUT_INPUTS];
};

// File order to memory order. restore must stay its exact inverse, with the same index expressions
// on the opposite sides, or a saved network would differ from the one that was loaded.
void arrange(const FileLayerStack& f, LayerStack& s) {
  std::memcpy(s.l1_biases, f.l1_biases, sizeof s.l1_biases);
  for (int j = 0; j < L1_SIZE; ++j)
    for (int i = 0; i < ACCUMULATOR_SIZE; ++i)
      s.l1_weights[l1_weight_position(j, i)] = f.l1_weights[j * ACCUMULATOR_SIZE + i];
  std::memcpy(s.l2_biases, f.l2_biases, sizeof s.l2_biases);
  // In memory the inputs stand in activation order, which shuffles them only within blocks of 32.
  // p & ~31 picks the block and activation_neuron the neuron inside it: for p = 37 the weight
  // comes from file input 32 + activation_neuron(5).
  for (int j = 0; j < L2_SIZE; ++j)
    for (int p = 0; p < L2_INPUTS; ++p)
      s.l2_weights[l2_weight_position(j, p)] = f.l2_weights[j * L2_INPUTS + (p & ~31) + activation_neuron(p & 31)];
  s.output_bias = f.output_bias;
  for (int p = 0; p < OUTPUT_INPUTS; ++p)
    s.output_weights[p] = f.output_weights[(p & ~31) + activation_neuron(p & 31)];
}

// Writes every member of f, so write_network can reuse one buffer for all stacks without clearing
// it.
void restore(const LayerStack& s, FileLayerStack& f) {
  std::memcpy(f.l1_biases, s.l1_biases, sizeof f.l1_biases);
  for (int j = 0; j < L1_SIZE; ++j)
    for (int i = 0; i < ACCUMULATOR_SIZE; ++i)
      f.l1_weights[j * ACCUMULATOR_SIZE + i] = s.l1_weights[l1_weight_position(j, i)];
  std::memcpy(f.l2_biases, s.l2_biases, sizeof f.l2_biases);
  for (int j = 0; j < L2_SIZE; ++j)
    for (int p = 0; p < L2_INPUTS; ++p)
      f.l2_weights[j * L2_INPUTS + (p & ~31) + activation_neuron(p & 31)] = s.l2_weights[l2_weight_position(j, p)];
  f.output_bias = s.output_bias;
  for (int p = 0; p < OUTPUT_INPUTS; ++p)
    f.output_weights[(p & ~31) + activation_neuron(p & 31)] = s.output_weights[p];
}

// Between file order and row_position order of feature-transformer rows (the
// same operation both ways: the order is its own inverse).
void reorder_rows(const std::int8_t* from, std::int8_t* to, std::size_t bytes) {
  // Works in whole chunks of 64, so bytes must be a multiple of 64; a shorter tail would be read
  // and written past its end.
  for (std::size_t chunk = 0; chunk < bytes; chunk += 64) {
    std::int8_t tmp[64];
    // Groups of 8 bytes move as units, and row_position gives the new offset of the group that
    // starts at n. The detour through tmp lets from and to be the same array, which read_into
    // relies on.
    for (int n = 0; n < 64; n += 8) std::memcpy(tmp + row_position(n), from + chunk + n, 8);
    std::memcpy(to + chunk, tmp, 64);
  }
}

void write_rows(std::ostream& out, const std::int8_t* rows, std::size_t bytes) {
  // Rows go out through this buffer because the network is const while being saved and must keep
  // its memory order. Its size is a multiple of 64, so each piece passed to reorder_rows starts on
  // a chunk boundary.
  std::int8_t buffer[64 * ACCUMULATOR_SIZE];
  for (std::size_t done = 0; done < bytes && out; done += sizeof buffer) {
    const std::size_t n = std::min(sizeof buffer, bytes - done);
    reorder_rows(rows + done, buffer, n);
    write_raw(out, buffer, n);
  }
}

void permute_biases(std::int16_t* biases) {
  std::int16_t tmp[ACCUMULATOR_SIZE];
  // The bias of file neuron n goes to accumulator_position(n). write_network undoes this by
  // reading from that same position.
  for (int n = 0; n < ACCUMULATOR_SIZE; ++n) tmp[accumulator_position(n)] = biases[n];
  std::memcpy(biases, tmp, sizeof tmp);
}

// Bytes from the read position to the end, when the stream can tell (a file
// can, the built-in image's buffer cannot). Leaves the position unchanged.
std::optional<std::uint64_t> bytes_left(std::istream& in) {
  const std::streampos here = in.tellg();
  if (here == std::streampos(-1)) {
    in.clear();
    return std::nullopt;
  }
  // The end position gives the length. Errors are cleared before seeking back, since seekg does
  // nothing on a failed stream and the position would not be restored.
  in.seekg(0, std::ios::end);
  const std::streampos end = in.tellg();
  in.clear();
  in.seekg(here);
  if (!in || end == std::streampos(-1) || end < here) {
    in.clear();
    in.seekg(here);
    return std::nullopt;
  }
  return std::uint64_t(end - here);
}

// Reads a network; touched tells whether parameters were overwritten.
std::optional<std::string> read_into(Network& net, std::istream& in, bool& touched) {
  // Stays false through all header checks, so a caller that gets no description can tell a refused
  // file, which left the old parameters alone, from a read that broke off midway.
  touched = false;
  net.initialised = true;

  const std::uint32_t version = read_u32(in);
  const std::uint32_t hash = read_u32(in);
  const std::uint32_t size = read_u32(in);
  if (!in || version != FILE_VERSION) return std::nullopt;

  std::string description;
  // The description is read in pieces, so memory grows only with data that is really there: a
  // damaged size field of several billion ends at the first short piece instead of one huge
  // allocation. A size of 5000 takes two rounds, 4096 and then 904 bytes.
  for (std::uint32_t done = 0; done < size;) {
    char chunk[4096];
    const std::uint32_t n = std::min<std::uint32_t>(sizeof chunk, size - done);
    in.read(chunk, n);
    if (std::uint32_t(in.gcount()) != n) return std::nullopt;
    description.append(chunk, n);
    done += n;
  }
  if (hash != NETWORK_HASH) return std::nullopt;
  if (read_u32(in) != TRANSFORMER_HASH || !in) return std::nullopt;
  // All that follows has a fixed size: a file of another length is refused
  // here, before it overwrites the parameters of the loaded network.
  const std::uint64_t header_bytes = 12 + std::uint64_t(size) + 4;
  // header_bytes is what has been consumed so far: three 4-byte fields, the description and the
  // transformer hash, so 116 for a description of 100 bytes. A stream that can't tell its length
  // skips this test and relies on the later checks for short or surplus data.
  if (auto left = bytes_left(in); left && *left != network_file_size(size) - header_bytes) return std::nullopt;

  // Must be set before the first read into net, because even a failed read may have changed some
  // parameters.
  touched = true;
  read_raw(in, net.biases, ACCUMULATOR_SIZE);
  read_raw(in, &net.threat_weights[0][0], std::size_t(THREAT_ROWS) * ACCUMULATOR_SIZE);
  read_raw(in, &net.psq_weights[0][0][0], FILE_PSQ_BYTES);
  if (!in) return std::nullopt;
  // The arrays were read straight into place in file order and are now put into memory order where
  // they lie.
  permute_biases(net.biases);
  reorder_rows(&net.threat_weights[0][0], &net.threat_weights[0][0], sizeof net.threat_weights);
  reorder_rows(&net.psq_weights[0][0][0], &net.psq_weights[0][0][0], sizeof net.psq_weights);

  // One heap buffer serves all stacks. A stack is arranged only after it has been read completely,
  // so a short read never leaves a half-filled one.
  auto file_stack = std::make_unique<FileLayerStack>();
  for (LayerStack& stack : net.stacks) {
    FileLayerStack& f = *file_stack;
    if (read_u32(in) != LAYER_STACK_HASH || !in) return std::nullopt;
    read_raw(in, f.l1_biases, L1_SIZE);
    read_raw(in, f.l1_weights, sizeof f.l1_weights);
    if (!in) return std::nullopt;
    read_raw(in, f.l2_biases, L2_SIZE);
    read_raw(in, f.l2_weights, sizeof f.l2_weights);
    if (!in) return std::nullopt;
    read_raw(in, &f.output_bias, 1);
    read_raw(in, f.output_weights, sizeof f.output_weights);
    if (!in) return std::nullopt;
    arrange(f, stack);
  }
  // Surplus bytes after the last stack also refuse the network, though by now the parameters have
  // been replaced and touched is true.
  if (in.peek() != std::char_traits<char>::eof()) return std::nullopt;
  // Both steps derive their values from the finished in-memory parameters, so they come last and
  // must be repeated whenever the parameters change.
  net.prepare_transformer();
  net.prepare_stacks();
  return description;
}

bool same_path(const std::string& a, const std::string& b) {
  // Compares the names as paths without looking at the disk: "nets//a" equals "nets/a", but "./a"
  // and "a" differ even where they name the same file.
  return std::filesystem::path(a) == std::filesystem::path(b);
}

constexpr const char* NETWORK_DOWNLOAD_BASE = "https://velmora-chess.org/networks/";

}  // namespace

std::string_view embedded_network() {
  // A view into the program's own data; nothing is copied, and it stays valid for the whole run.
  return {velmora_default_network_begin,
          std::size_t(velmora_default_network_end - velmora_default_network_begin)};
}

std::optional<std::string> Network::read_network(std::istream& stream) {
  // The flag is dropped here, so a caller that gets no description must assume the parameters may
  // be partly overwritten.
  bool touched;
  return read_into(*this, stream, touched);
}

// Writes the fields in the order read_into expects them, with the same three hashes, so any change
// to one must be made in the other.
bool Network::write_network(std::ostream& out, const std::string& description) const {
  write_u32(out, FILE_VERSION);
  write_u32(out, NETWORK_HASH);
  write_u32(out, std::uint32_t(description.size()));
  out.write(description.data(), std::streamsize(description.size()));
  if (!out) return false;

  std::int16_t file_biases[ACCUMULATOR_SIZE];
  for (int n = 0; n < ACCUMULATOR_SIZE; ++n) file_biases[n] = biases[accumulator_position(n)];
  write_u32(out, TRANSFORMER_HASH);
  write_raw(out, file_biases, ACCUMULATOR_SIZE);
  write_rows(out, &threat_weights[0][0], sizeof threat_weights);
  write_rows(out, &psq_weights[0][0][0], sizeof psq_weights);
  if (!out) return false;

  auto file_stack = std::make_unique<FileLayerStack>();
  for (const LayerStack& stack : stacks) {
    FileLayerStack& f = *file_stack;
    restore(stack, f);
    write_u32(out, LAYER_STACK_HASH);
    write_raw(out, f.l1_biases, L1_SIZE);
    write_raw(out, f.l1_weights, sizeof f.l1_weights);
    if (!out) return false;
    write_raw(out, f.l2_biases, L2_SIZE);
    write_raw(out, f.l2_weights, sizeof f.l2_weights);
    if (!out) return false;
    write_raw(out, &f.output_bias, 1);
    write_raw(out, f.output_weights, sizeof f.output_weights);
    if (!out) return false;
  }
  return bool(out);
}

namespace {

bool same_parameters(const LayerStack& a, const LayerStack& b) {
  // The arguments are references to whole arrays, so sizeof gives the array's full size and not
  // that of a pointer. l1_run_shift is not compared, as it follows from the first-layer weights.
  auto same = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof x) == 0; };
  return same(a.l1_biases, b.l1_biases) && same(a.l1_weights, b.l1_weights) && same(a.l2_biases, b.l2_biases) &&
         same(a.l2_weights, b.l2_weights) && a.output_bias == b.output_bias &&
         same(a.output_weights, b.output_weights);
}

}  // namespace

void Network::prepare_stacks() {
  for (int b = 0; b < LAYER_STACKS; ++b) {
    set_first_layer_run(stacks[b]);
    int first = 0;
    while (!same_parameters(stacks[first], stacks[b])) ++first;
    // Distance back to the first stack with the same parameters, zero when there is none earlier.
    // If stacks 2 and 5 are alike, entry 5 holds 3. The search always ends, because stack b equals
    // itself.
    same_stack_back[b] = std::uint8_t(b - first);
  }
}

// The in-memory orders of rows and biases move neurons only within blocks of
// 64, so the lower half in memory holds the lower half of the neurons.
static_assert(HALF_SIZE % 64 == 0);

void Network::prepare_transformer() {
  auto halves_equal = [](const std::int8_t* row) { return std::memcmp(row, row + HALF_SIZE, HALF_SIZE) == 0; };
  // Cheapest test first: the biases, then the threat rows, then the piece-square rows. Each loop
  // stops at the first difference, so only a network that is mirrored throughout pays for the full
  // scan.
  bool equal = std::equal(biases, biases + HALF_SIZE, biases + HALF_SIZE);
  for (int r = 0; equal && r < THREAT_ROWS; ++r) equal = halves_equal(threat_weights[r]);
  for (int v = 0; equal && v < PSQ_VARIANTS; ++v)
    for (int f = 0; equal && f < PSQ_FEATURES; ++f) equal = halves_equal(psq_weights[v][f]);
  mirrored_halves = equal;
}

std::uint64_t Network::get_content_hash() const {
  // Zero stands for a network that no read was ever tried on, since read_into sets the flag before
  // its checks.
  if (!initialised) return 0;
  std::size_t h = 0;
  auto add = [&](const void* data, std::size_t size) { hash_combine(h, murmur_hash_64a(data, size)); };
  // The arrays are hashed as they lie in memory, not in file order, so a change of weight layout
  // can change the hash of the same network.
  add(biases, sizeof biases);
  add(psq_weights, sizeof psq_weights);
  add(threat_weights, sizeof threat_weights);
  hash_combine(h, TRANSFORMER_HASH);
  for (const LayerStack& s : stacks) {
    add(s.l1_biases, sizeof s.l1_biases);
    add(s.l1_weights, sizeof s.l1_weights);
    add(s.l2_biases, sizeof s.l2_biases);
    add(s.l2_weights, sizeof s.l2_weights);
    add(&s.output_bias, sizeof s.output_bias);
    add(s.output_weights, sizeof s.output_weights);
    hash_combine(h, LAYER_STACK_HASH);
  }
  return h;
}

bool Network::load_internal(EvalFile& eval_file) {
  const std::string_view image = embedded_network();
  MemoryBuffer buffer(image.data(), image.size());
  std::istream stream(&buffer);
  bool touched;
  if (auto description = read_into(*this, stream, touched)) {
    eval_file.current = DEFAULT_NETWORK_NAME;
    eval_file.description = std::move(*description);
    return true;
  }
  // The old record no longer describes the parameters. An empty name makes save_network refuse and
  // network_error_text report an error.
  if (touched) eval_file.current.clear();
  return false;
}

void Network::load(const std::string& root_directory, std::string eval_file_path, EvalFile& eval_file) {
  if (eval_file_path.empty()) eval_file_path = DEFAULT_NETWORK_NAME;

  // The built-in image is tried first, and only when the default name is wanted and not yet
  // loaded. If that succeeds the loop below ends at once; if not, a file of the default name is
  // looked for.
  if ((eval_file.current.empty() || !same_path(eval_file.current, eval_file_path)) &&
      eval_file_path == DEFAULT_NETWORK_NAME)
    load_internal(eval_file);

  // The empty entry means the path as given; the second attempt puts the root directory in front
  // of it.
  const std::string directories[] = {std::string(), root_directory};
  for (const std::string& directory : directories) {
    if (!eval_file.current.empty() && same_path(eval_file.current, eval_file_path)) break;
    const std::filesystem::path path =
        directory.empty() ? std::filesystem::path(eval_file_path)
                          : std::filesystem::path(directory) / eval_file_path;
    // Only a regular file: opening a FIFO waits for a writer, which would
    // hold up the command loop for ever; a directory or device is no network.
    std::error_code ec;
    // The form with an error code returns false for a missing or unreadable path instead of
    // throwing, and the search goes on.
    if (!std::filesystem::is_regular_file(path, ec)) continue;
    std::ifstream stream(path, std::ios::binary);
    if (!stream) continue;
    bool touched;
    if (auto description = read_into(*this, stream, touched)) {
      // Records the name as requested, not the full path where it was found, so that later
      // comparisons with the requested name match.
      eval_file.current = eval_file_path;
      eval_file.description = std::move(*description);
    } else if (touched) {
      // The parameters are partly overwritten: the object no longer holds
      // the network the record names.
      eval_file.current.clear();
    }
  }
}

// calloc hands out fresh zero pages for a block this large, so a zero-filled
// network costs nothing until it is written. The block is aligned by hand and
// the original pointer kept just in front of the object.
namespace {
Network* allocate_network(bool zeroed) {
  // No constructor runs: the object begins as zero bytes, or with undefined contents from malloc.
  // Network must therefore not gain members that need construction or destruction.
  void* raw = zeroed ? std::calloc(1, sizeof(Network) + 64) : std::malloc(sizeof(Network) + 64);
  if (!raw) throw std::bad_alloc();
  // Adding 64 before rounding down always leaves a gap in front of the object. A block at 0x1010
  // gives 0x1040, a gap of 48 bytes; one at 0x1000 gives 0x1040, a gap of 64. malloc's own
  // alignment keeps the gap large enough for the pointer, and the 64 extra bytes cover the largest
  // gap.
  const auto aligned = (reinterpret_cast<std::uintptr_t>(raw) + 64) & ~std::uintptr_t(63);
  reinterpret_cast<void**>(aligned)[-1] = raw;
  return reinterpret_cast<Network*>(aligned);
}
}  // namespace

void NetworkDeleter::operator()(Network* n) const {
  // Only for pointers from allocate_network: the address to free is read from the slot just before
  // the object.
  if (n) std::free(reinterpret_cast<void**>(n)[-1]);
}

// All zero bytes also means initialised is false, so get_content_hash returns 0 until a read is
// tried.
NetworkPtr make_network() { return NetworkPtr(allocate_network(true)); }

std::string save_network(const Network& network, const EvalFile& eval_file,
                         const std::optional<std::string>& file) {
  if (eval_file.current.empty())
    return "Failed to export a net. No network file is currently loaded. Please load a network file first.";

  std::string target;
  // Without a file name only the built-in network's name may be used as the target, so a network
  // loaded from elsewhere is never written under a name the user did not give.
  if (file) target = *file;
  else if (eval_file.current != DEFAULT_NETWORK_NAME)
    return "Failed to export a net. A non-embedded net can only be saved if the filename is specified";
  else target = DEFAULT_NETWORK_NAME;

  // Opening truncates an existing file, so the refusals above must come first.
  std::ofstream stream(std::filesystem::path(target), std::ios::binary | std::ios::trunc);
  const bool ok = stream && network.write_network(stream, eval_file.description);
  return ok ? "Network saved successfully to " + target : "Failed to export a net";
}

std::optional<std::string> network_error_text(const EvalFile& eval_file, std::string requested) {
  if (requested.empty()) requested = DEFAULT_NETWORK_NAME;
  // No value means all is well: the recorded name is exactly the requested one. A failed load
  // leaves the record empty or naming another network.
  if (!eval_file.current.empty() && eval_file.current == requested) return std::nullopt;
  const std::string lines[] = {
      "Network evaluation parameters compatible with the engine must be available.",
      "The network file " + requested + " was not loaded successfully.",
      "The UCI option EvalFile might need to specify the full path, including the directory name, "
      "to the network file.",
      std::string("The default net can be downloaded from: ") + NETWORK_DOWNLOAD_BASE + DEFAULT_NETWORK_NAME,
      "The engine will be terminated now."};
  std::string text;
  for (const std::string& line : lines) text += "ERROR: " + line + "\n";
  return text;
}

std::string network_info_line(const std::string& name) {
  // The size is whole MiB, rounded down, and covers the entire in-memory object, including derived
  // fields and padding, not the network file.
  return "NNUE evaluation using " + name + " (" + std::to_string(sizeof(Network) / (1024 * 1024)) +
         "MiB, (" + std::to_string(TOTAL_INPUT_FEATURES) + ", " + std::to_string(ACCUMULATOR_SIZE) + ", " +
         std::to_string(L1_SIZE) + ", " + std::to_string(L2_SIZE) + ", 1))";
}

void verify_network(const EvalFile& eval_file, const std::string& requested,
                    const std::vector<ReplicaStatus>& replicas, const NetworkReportListener& on_report) {
  const std::string name = requested.empty() ? std::string(DEFAULT_NETWORK_NAME) : requested;
  // The process exits on a mismatch even without a listener; the listener only decides whether the
  // reason is reported.
  if (auto error = network_error_text(eval_file, name)) {
    if (on_report) on_report(*error);
    std::exit(1);
  }
  if (!on_report) return;
  on_report(network_info_line(name));
  // Replicas are numbered from 1 in the report, and the detail is added after a space only where
  // there is one.
  for (std::size_t i = 0; i < replicas.size(); ++i)
    on_report("Network replica " + std::to_string(i + 1) + ": " + replicas[i].status +
              (replicas[i].detail ? " " + *replicas[i].detail : std::string()));
}

}  // namespace Tarnwick::Eval::NNUE
