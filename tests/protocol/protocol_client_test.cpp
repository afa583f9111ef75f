// The client's own failure paths: a silent or vanished engine must fail the
// test quickly instead of hanging the run.
#include <gtest/gtest-spi.h>

#include "protocol_client.h"

using namespace velmora_test;

TEST(ProtocolClient, ReadsTimeOutAndEndOfOutputIsReported) {
  EngineProcess engine;
  engine.read_until(banner());
  EXPECT_NONFATAL_FAILURE(engine.read_until("never printed", milliseconds(200)), "timed out before 'never printed'");
  EXPECT_EQ(engine.read_line(milliseconds(100)), std::nullopt);
  engine.close_input();
  EXPECT_NONFATAL_FAILURE(engine.read_until("never printed"), "output ended before 'never printed'");
  EXPECT_EQ(engine.wait_exit(), 0);
}
