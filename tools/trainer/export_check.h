// Writes the trained network as a network file through the engine's own
// writer, and checks the written file: loaded with the engine's reader, the
// engine's evaluation must equal the trainer's quantised forward pass on
// every sample position.
#pragma once

#include <string>
#include <vector>

#include "trainer/float_network.h"
#include "trainer/training_set.h"

namespace Tarnwick::Training {

// Throws std::runtime_error when the file cannot be written.
void export_network(const FloatNetwork& net, const std::string& path, const std::string& description);

struct ExportCheck {
  int positions = 0;
  int mismatches = 0;            // engine != quantised forward pass
  double mean_float_error = 0;   // |engine - float pass|, internal units
  double max_float_error = 0;
  double mean_float_bias = 0;    // engine - float pass, averaged with its sign
  std::string first_mismatch;    // FEN and both scores of the first mismatch
};

// Throws std::runtime_error when the file cannot be read as a network.
ExportCheck check_export(const FloatNetwork& net, bool use_factoriser, const std::string& path,
                         const std::vector<CheckPosition>& positions);

}  // namespace Tarnwick::Training
