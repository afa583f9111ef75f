#include <gtest/gtest.h>

#include "platform/fatal_exit.h"

namespace Tarnwick {
namespace {

struct Left {
  int status;
};
[[noreturn]] void leave_by_exception(int status) { throw Left{status}; }
void return_anyway(int) {}

// Without a handler the process ends with the given status; an installed
// handler gets the status instead, and one that returns still ends the process.
TEST(FatalExit, EndsTheProcessOrHandsOverToTheHandler) {
  EXPECT_EXIT(fatal_exit(3), ::testing::ExitedWithCode(3), "");

  set_fatal_exit_handler(leave_by_exception);
  try {
    fatal_exit(5);
    ADD_FAILURE() << "fatal_exit returned";
  } catch (const Left& left) {
    EXPECT_EQ(left.status, 5);
  }
  set_fatal_exit_handler(return_anyway);
  EXPECT_EXIT(fatal_exit(7), ::testing::ExitedWithCode(7), "");
  set_fatal_exit_handler(nullptr);
}

}  // namespace
}  // namespace Tarnwick
