/*
 * Runs an engine as a forked child with its standard input and output on two pipes, and exchanges
 * text lines with it. send writes straight to one pipe; read_line collects chunks from the other
 * in buffer_ and cuts off one line per call, and wait_for repeats that until a prefix matches. A
 * failed write or the end of output sets dead_, which is never reset.
 */
#include "uci_match/uci_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace Tarnwick::UciMatch {

UciProcess::UciProcess(const std::string& path, std::string name) : name_(std::move(name)) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC)) throw std::runtime_error("pipe");
  if (pipe2(out, O_CLOEXEC)) {
    close(in[0]);
    close(in[1]);
    throw std::runtime_error("pipe");
  }
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    // dup2 clears close-on-exec on the copies; every other pipe end (also those
    // of engines started by other threads) closes at exec.
    dup2(in[0], 0);
    dup2(out[1], 1);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    execl(path.c_str(), path.c_str(), nullptr);
    // Reached only when execl fails; the parent then sees the end of output at its next read.
    _exit(127);
  }
  // The parent must drop its copy of the child's ends: with out[1] still open here, read would
  // never report the end of output.
  close(in[0]);
  close(out[1]);
  to_ = in[1];
  from_ = out[0];
}

UciProcess::~UciProcess() {
  // End of input tells the engine to quit; give it a moment to exit on its
  // own (it then releases its shared network memory) before killing it.
  close(to_);
  if (pid_ > 0 && wait_exit(2000) < 0) {
    kill(pid_, SIGKILL);
    // Reaps the killed child so that no zombie remains.
    waitpid(pid_, nullptr, 0);
  }
  close(from_);
}

void UciProcess::send(const std::string& line) {
  std::string text = line + "\n";
  if (write(to_, text.data(), text.size()) != ssize_t(text.size())) dead_ = true;
}

std::optional<std::string> UciProcess::read_line(std::int64_t timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    // Checked after the buffer, so complete lines received before the engine ended are still
    // delivered; an unfinished last line is not.
    if (dead_) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{from_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check above.
    if (poll(&p, 1, int(left)) <= 0) continue;
    char chunk[4096];
    ssize_t n = read(from_, chunk, sizeof chunk);
    if (n <= 0) {
      dead_ = true;
      return std::nullopt;
    }
    buffer_.append(chunk, std::size_t(n));
  }
}

std::optional<std::string> UciProcess::wait_for(const std::string& prefix, std::int64_t timeout_ms,
                                                std::vector<std::string>* seen) {
  auto start = Clock::now();
  for (;;) {
    auto left = timeout_ms - ms_since(start);
    // Clamped to 0, at which read_line still hands out lines already buffered but no longer waits
    // for new ones.
    auto line = read_line(std::max<std::int64_t>(left, 0));
    if (!line) return std::nullopt;
    if (seen) seen->push_back(*line);
    if (line->rfind(prefix, 0) == 0) return line;
  }
}

int UciProcess::wait_exit(std::int64_t timeout_ms) {
  auto start = Clock::now();
  while (ms_since(start) < timeout_ms) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // Once reaped, the pid may be reused by the system; -1 keeps the destructor from signalling
      // it.
      pid_ = -1;
      // Death by signal maps to 128 plus its number, so SIGKILL (9) gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    usleep(10000);
  }
  return -1;
}

std::int64_t UciProcess::resident_kib(const std::string& field) const {
  if (pid_ <= 0) return -1;
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string word;
  while (status >> word)
    if (word == field + ":") {
      std::int64_t kib = -1;
      status >> kib;
      return kib;
    }
  return -1;
}

bool start_uci(UciProcess& engine, const std::vector<std::pair<std::string, std::string>>& options) {
  engine.send("uci");
  if (!engine.wait_for("uciok", 60000)) return false;  // start-up includes loading the network
  for (auto& [name, value] : options) engine.send("setoption name " + name + " value " + value);
  engine.send("isready");
  // The answer to "isready" shows that the engine has worked through the options sent before it.
  return bool(engine.wait_for("readyok", 60000));
}

}  // namespace Tarnwick::UciMatch
