// The evaluation network's parameters, the network file format (reading,
// writing, the built-in image) and the checks and messages around loading,
// verifying and exporting a network.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "nnue/architecture.h"
#include "platform/numa_replicated_system_wide.h"

namespace Tarnwick::Eval::NNUE {

// One of the 32 small networks behind the feature transformer. The weights
// are kept in the arrangement the vector code wants (see weight_layout.h);
// read_network arranges them and write_network restores file order.
// Network::prepare_stacks derives l1_run_shift.
struct alignas(64) LayerStack {
  alignas(64) std::int32_t l1_biases[L1_SIZE];
  alignas(64) std::int8_t l1_weights[L1_SIZE * ACCUMULATOR_SIZE];
  alignas(64) std::int32_t l2_biases[L2_SIZE];
  alignas(64) std::int8_t l2_weights[L2_SIZE * L2_INPUTS];
  std::int32_t output_bias;
  alignas(64) std::int8_t output_weights[OUTPUT_INPUTS];
  // Derived from l1_weights (set_first_layer_run in layer_stack.h): the first
  // layer may sum 2^l1_run_shift input groups in 16 bits before widening.
  std::int32_t l1_run_shift;
};

// Which file the loaded network came from, and its header text.
struct EvalFile {
  std::string current;  // empty until a network has been loaded
  std::string description;
};

// Read-only stream buffer whose get area is exactly a block of bytes in memory.
class MemoryBuffer : public std::streambuf {
 public:
  MemoryBuffer(const char* data, std::size_t size) {
    char* p = const_cast<char*>(data);
    setg(p, p, p + size);
  }
};

// The built-in network image, assembled into the program.
std::string_view embedded_network();

struct alignas(64) Network {
  // Feature transformer. biases are kept with the 8-neuron groups 1 and 2 of
  // every 32-neuron block swapped, as the accumulations are; the bytes of
  // every weight row are in row_position order (weight_layout.h).
  alignas(64) std::int16_t biases[ACCUMULATOR_SIZE];
  alignas(64) std::int8_t psq_weights[PSQ_VARIANTS][PSQ_FEATURES][ACCUMULATOR_SIZE];
  // Threat rows first, then the pawn-pair rows.
  alignas(64) std::int8_t threat_weights[THREAT_ROWS][ACCUMULATOR_SIZE];
  LayerStack stacks[LAYER_STACKS];
  // For each output bucket, how many stacks back the first one with the same
  // parameters lies (0: its own). A network trained with one stack for all
  // buckets is then evaluated from a single copy that stays in the caches.
  std::uint8_t same_stack_back[LAYER_STACKS];
  bool initialised;
  // Every transformer row and the biases hold the same values for neuron n
  // and neuron n + HALF_SIZE (networks from our trainer do: both halves start
  // alike and get the same gradients). Every accumulation then has two equal
  // halves, and only the lower one is kept.
  bool mirrored_halves;
  Halves kept_halves() const { return mirrored_halves ? Halves::LOWER : Halves::BOTH; }

  const LayerStack& stack_for_bucket(int bucket) const { return stacks[bucket - same_stack_back[bucket]]; }
  // Derives each stack's first-layer run and the buckets' shared copies from
  // the stacks' parameters; called whenever they have been written.
  void prepare_stacks();
  // Derives mirrored_halves; called whenever the transformer has been written.
  void prepare_transformer();

  // Loads the network named by eval_file_path (empty: the default name, which
  // means the built-in image) trying the working directory and then
  // root_directory; updates eval_file on success and stays silent on failure.
  void load(const std::string& root_directory, std::string eval_file_path, EvalFile& eval_file);
  // Reads the built-in image; updates eval_file on success.
  bool load_internal(EvalFile& eval_file);

  // The description on success, nothing on any format violation. The object
  // is filled in place, so after a failure its parameters are not usable.
  std::optional<std::string> read_network(std::istream& stream);
  bool write_network(std::ostream& stream, const std::string& description) const;

  // Fingerprint of all parameters (0 before anything was read), naming the
  // copies shared between processes.
  std::uint64_t get_content_hash() const;
};

// The engine's network, one read-only copy per NUMA node.
using NetworkReplicas = LazyNumaReplicatedSystemWide<Network>;

// Allocates a zero-filled network (64-byte aligned); released with the deleter.
struct NetworkDeleter {
  void operator()(Network* n) const;
};
using NetworkPtr = std::unique_ptr<Network, NetworkDeleter>;
NetworkPtr make_network();

// The "export_net" operation: writes the network to file (or, with no name,
// to the default name when the network is the built-in one) and returns the
// one-line message to print.
std::string save_network(const Network& network, const EvalFile& eval_file,
                         const std::optional<std::string>& file);

// Status of one network replica, for the verification report.
struct ReplicaStatus {
  std::string status;
  std::optional<std::string> detail;
};

// The five-line error text when the requested network (the EvalFile option
// value; empty means the default name) is not the loaded one, else nothing.
std::optional<std::string> network_error_text(const EvalFile& eval_file, std::string requested);
// The success line of the verification report.
std::string network_info_line(const std::string& name);

// Checks before thinking that the requested network is loaded. On failure
// hands the error text to the listener (when set) and ends the process with
// status 1; otherwise reports the network and each replica.
using NetworkReportListener = std::function<void(std::string_view)>;
void verify_network(const EvalFile& eval_file, const std::string& requested,
                    const std::vector<ReplicaStatus>& replicas, const NetworkReportListener& on_report);

}  // namespace Tarnwick::Eval::NNUE
