// The engine driver of the match tools ends a child process by closing its
// input: a child that exits on end of input finishes its own shutdown (an
// engine then releases its shared network memory); one that does not is
// killed after a grace period.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "uci_match/uci_process.h"

using namespace Tarnwick::UciMatch;
namespace fs = std::filesystem;

namespace {

fs::path write_script(const fs::path& dir, const std::string& name, const std::string& body) {
  const fs::path path = dir / name;
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

TEST(UciProcess, ClosingTheDriverLetsTheChildFinishOrKillsItAfterAGracePeriod) {
  const fs::path dir = fs::temp_directory_path() / ("velmora_uci_process_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path tidy = dir / "tidy", stubborn = dir / "stubborn";
  // Both announce themselves, read to end of input, then leave a marker;
  // the stubborn one first sleeps far beyond the grace period.
  const struct {
    std::string script;
    fs::path marker;
    bool marker_expected;
  } cases[] = {
      {"echo ready\ncat >/dev/null\ntouch '" + tidy.string() + "'\n", tidy, true},
      {"echo ready\ncat >/dev/null\nsleep 60\ntouch '" + stubborn.string() + "'\n", stubborn, false},
  };
  for (const auto& c : cases) {
    const fs::path script = write_script(dir, c.marker.filename().string() + ".sh", c.script);
    {
      UciProcess child(script.string(), "child");
      ASSERT_TRUE(child.wait_for("ready", 10000)) << script;
    }
    EXPECT_EQ(fs::exists(c.marker), c.marker_expected) << c.script;
  }
  fs::remove_all(dir);
}

}  // namespace
