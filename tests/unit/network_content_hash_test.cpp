/*
 * Checks that the content hash stays zero until the initialised flag is set, then differs after a
 * one-bit edit in each of three weight arrays or a changed output bias.
 */
#include <gtest/gtest.h>

#include "nnue/network.h"
#include "platform/numa_replicated_system_wide.h"

using namespace Tarnwick;
using namespace Tarnwick::Eval::NNUE;

TEST(NetworkContentHashTest, ZeroUntilReadAndChangesWithAnyParameter) {
  NetworkPtr net = make_network();
  EXPECT_EQ(net->get_content_hash(), 0u);
  EXPECT_EQ(content_hash_of(*net), 0u);

  net->initialised = true;
  const std::size_t base = net->get_content_hash();
  EXPECT_NE(base, 0u);
  for (std::int8_t* weight : {&net->psq_weights[2][100][7], &net->threat_weights[5][0],
                              &net->stacks[LAYER_STACKS - 1].output_weights[OUTPUT_INPUTS - 1]}) {
    *weight ^= 1;
    EXPECT_NE(net->get_content_hash(), base);
    *weight ^= 1;
  }
  net->stacks[3].output_bias = 1;
  EXPECT_NE(net->get_content_hash(), base);
  net->stacks[3].output_bias = 0;
  // Matching base again also shows that the second XOR restored each weight.
  EXPECT_EQ(net->get_content_hash(), base);
}
