// A UCI engine running as a child process, talked to over pipes: lines in,
// lines out, every read with a time limit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Tarnwick::UciMatch {

class UciProcess {
 public:
  // Starts `path` with no arguments; its standard error is discarded.
  UciProcess(const std::string& path, std::string name);
  ~UciProcess();
  UciProcess(const UciProcess&) = delete;
  UciProcess& operator=(const UciProcess&) = delete;

  void send(const std::string& line);

  // Next line, or nothing after timeout_ms or at end of output.
  std::optional<std::string> read_line(std::int64_t timeout_ms);

  // Reads until a line starting with prefix; nothing on timeout or exit.
  // Every line read (including the matching one) is appended to *seen.
  std::optional<std::string> wait_for(const std::string& prefix, std::int64_t timeout_ms,
                                      std::vector<std::string>* seen = nullptr);

  // Waits up to timeout_ms for the process to end; its exit code or -1.
  int wait_exit(std::int64_t timeout_ms);

  const std::string& name() const { return name_; }
  // The process closed its output or a write to it failed.
  bool dead() const { return dead_; }
  // Resident memory of the process in KiB from /proc ("VmRSS", or another
  // field of /proc/PID/status such as "RssAnon"), or -1 when unknown.
  std::int64_t resident_kib(const std::string& field = "VmRSS") const;

 private:
  std::string name_;
  bool dead_ = false;
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buffer_;
};

// "uci", the given options in order ("setoption name N value V"), "isready";
// false when the engine does not answer in time.
bool start_uci(UciProcess& engine, const std::vector<std::pair<std::string, std::string>>& options);

using Clock = std::chrono::steady_clock;

inline std::int64_t ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

}  // namespace Tarnwick::UciMatch
