// The trainer's own integer forward pass over the quantised values of its
// float network, in canonical order. The export check compares it with the
// engine's evaluation of the written file: any difference means a fault in
// quantisation, arrangement or file writing.
#pragma once

#include "trainer/float_network.h"
#include "trainer/model.h"

namespace Tarnwick::Training {

// Network score in internal units (side to move's view), as the engine
// computes it from the quantised network.
int quantised_forward(const FloatNetwork& net, const ActiveRows& rows, int bucket);

}  // namespace Tarnwick::Training
