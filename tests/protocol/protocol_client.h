// Drives the real engine binary over pipes, the way a GUI does.
//
//   EngineProcess engine;                       // starts VELMORA_BINARY
//   engine.send("uci");
//   auto lines = engine.read_until("uciok");    // every line up to the match
//   engine.send("quit");
//   EXPECT_EQ(engine.wait_exit(), 0);
//
// or, for a whole session at once:
//
//   SessionResult r = run_session({"isready"});  // sends, closes stdin, waits
//   EXPECT_EQ(r.lines(), (Lines{banner(), "readyok"}));
//
// Every read has a time-out: a hung engine fails the test (with the output
// collected so far) instead of hanging the run, and the process is killed
// when the client goes out of scope.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace velmora_test {

using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds DEFAULT_TIMEOUT{30000};

// The first line the engine prints.
inline std::string banner() { return "Velmora 5 dev-20261109-96646d8c by the Velmora developers"; }

inline std::string join(const Lines& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

class EngineProcess {
 public:
  struct Options {
    std::vector<std::string> args;      // program arguments after the path
    std::filesystem::path working_dir;  // empty: inherit
    std::string binary = VELMORA_BINARY;
    // (resource, limit) pairs set in the engine's process before it starts,
    // e.g. {RLIMIT_NOFILE, 64}: soft and hard limit alike.
    std::vector<std::pair<decltype(RLIMIT_NOFILE), rlim_t>> resource_limits = {};
  };

  EngineProcess() : EngineProcess(Options{}) {}
  explicit EngineProcess(std::vector<std::string> args) : EngineProcess(Options{std::move(args), {}}) {}

  explicit EngineProcess(const Options& options) {
    signal(SIGPIPE, SIG_IGN);  // a dead engine must not kill the test run
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return;
    }
    std::vector<std::string> argv_text{options.binary};
    argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      if (!options.working_dir.empty() && chdir(options.working_dir.c_str()) != 0) _exit(126);
      for (const auto& [resource, limit] : options.resource_limits) {
        const rlimit both{limit, limit};
        if (setrlimit(resource, &both) != 0) _exit(125);
      }
      execv(options.binary.c_str(), argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    to_engine = in[1];
    from_engine = out[0];
    errors_from_engine = err[0];
    if (pid < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
  }

  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  ~EngineProcess() {
    close_input();
    if (pid > 0 && !status) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (from_engine >= 0) close(from_engine);
    if (errors_from_engine >= 0) close(errors_from_engine);
  }

  // Sends one command line (the newline is added); the test fails when the
  // engine no longer reads.
  void send(const std::string& line) {
    if (!try_send(line)) ADD_FAILURE() << "cannot send '" << line << "': the engine no longer reads";
  }

  // As send, but only reports whether the line could be written (for input
  // an engine may legitimately stop reading, e.g. after a fatal error).
  bool try_send(const std::string& line) {
    std::string text = line + "\n";
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      ssize_t n = to_engine >= 0 ? write(to_engine, p, left) : -1;
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      left -= std::size_t(n);
    }
    return true;
  }

  void send(const Lines& lines) {
    for (const auto& line : lines) send(line);
  }

  // End of input, as when a GUI closes the pipe.
  void close_input() {
    if (to_engine >= 0) close(to_engine);
    to_engine = -1;
  }

  // The next output line, or nothing on time-out or end of output.
  std::optional<std::string> read_line(milliseconds timeout = DEFAULT_TIMEOUT) {
    auto deadline = Clock::now() + timeout;
    while (pending.empty() && pump(deadline)) {
    }
    if (pending.empty()) return std::nullopt;
    std::string line = std::move(pending.front());
    pending.pop_front();
    return line;
  }

  // Every line up to and including the first that satisfies `match`.
  // On time-out or end of output the test fails and the lines read so far
  // are returned.
  Lines read_until(const std::function<bool(const std::string&)>& match,
                   milliseconds timeout = DEFAULT_TIMEOUT, const std::string& what = "a matching line") {
    auto deadline = Clock::now() + timeout;
    Lines lines;
    for (;;) {
      auto now = Clock::now();
      auto line = read_line(now < deadline ? std::chrono::duration_cast<milliseconds>(deadline - now)
                                           : milliseconds(0));
      if (!line) {
        ADD_FAILURE() << (eof ? "output ended" : "timed out") << " before " << what
                      << "; output so far:\n"
                      << join(lines) << "stderr:\n"
                      << errors;
        return lines;
      }
      lines.push_back(*line);
      if (match(*line)) return lines;
    }
  }

  Lines read_until(const std::string& exact, milliseconds timeout = DEFAULT_TIMEOUT) {
    return read_until([&](const std::string& l) { return l == exact; }, timeout, "'" + exact + "'");
  }

  // Every remaining line until the engine closes its output.
  Lines read_all(milliseconds timeout = DEFAULT_TIMEOUT) {
    auto deadline = Clock::now() + timeout;
    Lines lines;
    for (;;) {
      while (!pending.empty()) {
        lines.push_back(std::move(pending.front()));
        pending.pop_front();
      }
      if (eof) break;
      if (!pump(deadline)) {
        if (!eof) ADD_FAILURE() << "timed out waiting for the end of output; so far:\n" << join(lines);
        while (!pending.empty()) {
          lines.push_back(std::move(pending.front()));
          pending.pop_front();
        }
        break;
      }
    }
    if (!partial.empty()) lines.push_back(std::exchange(partial, {}));  // unterminated last line
    return lines;
  }

  // Waits for the process to end and returns its exit status (a negative
  // signal number when it was killed by a signal). On time-out the process
  // is killed and the test fails.
  int wait_exit(milliseconds timeout = DEFAULT_TIMEOUT) {
    if (status) return *status;
    auto deadline = Clock::now() + timeout;
    for (;;) {
      int raw = 0;
      pid_t r = waitpid(pid, &raw, WNOHANG);
      if (r == pid) {
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
        return *status;
      }
      if (r < 0 || Clock::now() >= deadline) break;
      // Keep draining the output so the engine never blocks on a full pipe.
      pump(std::min(deadline, Clock::now() + milliseconds(20)));
    }
    ADD_FAILURE() << "the engine did not exit in time";
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    status = -SIGKILL;
    return *status;
  }

  // The engine's process id, for looking at it from outside (/proc).
  pid_t process_id() const { return pid; }

  // Everything the engine wrote to standard error so far (all of it once
  // the process has ended).
  const std::string& error_text() {
    while (errors_from_engine >= 0) {
      pollfd fd{errors_from_engine, POLLIN, 0};
      int r = poll(&fd, 1, status ? 1000 : 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0 || !drain(errors_from_engine, errors, nullptr)) break;
    }
    return errors;
  }

 private:
  // Reads whatever is available before the deadline; false when nothing more
  // can arrive by then (time-out or end of output).
  bool pump(Clock::time_point deadline) {
    for (;;) {
      pollfd fds[2] = {{from_engine, POLLIN, 0}, {errors_from_engine, POLLIN, 0}};
      int count = 0;
      if (from_engine >= 0) ++count;
      if (errors_from_engine >= 0) ++count;
      if (count == 0) return false;
      auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
      int r = poll(fds, 2, int(std::max<long long>(0, left)));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      bool got_stdout = false;
      if (fds[1].revents) drain(errors_from_engine, errors, nullptr);
      if (fds[0].revents) got_stdout = drain(from_engine, partial, &pending);
      if (got_stdout || from_engine < 0) return got_stdout;
    }
  }

  // Reads once from fd; complete lines go to `lines` when given. Closes fd at
  // end of file. Returns whether anything was read.
  bool drain(int& fd, std::string& buffer, std::deque<std::string>* lines) {
    char chunk[65536];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) return false;
      close(fd);
      fd = -1;
      if (lines) eof = true;
      return false;
    }
    buffer.append(chunk, std::size_t(n));
    if (lines)
      for (std::size_t nl; (nl = buffer.find('\n')) != std::string::npos;) {
        lines->push_back(buffer.substr(0, nl));
        buffer.erase(0, nl + 1);
      }
    return true;
  }

  pid_t pid = -1;
  int to_engine = -1, from_engine = -1, errors_from_engine = -1;
  std::string partial;               // stdout text after the last newline
  std::deque<std::string> pending;   // complete stdout lines not yet returned
  std::string errors;                // all of stderr
  bool eof = false;
  std::optional<int> status;
};

struct SessionResult {
  Lines output;        // every stdout line, banner included
  std::string errors;  // all of stderr
  int exit_status = -1;

  // The output without the banner line (checked to be there).
  Lines lines() const {
    if (output.empty() || output.front() != banner()) {
      ADD_FAILURE() << "missing banner; output:\n" << join(output);
      return output;
    }
    return Lines(output.begin() + 1, output.end());
  }
};

// Sends all lines, closes standard input, collects all output and waits for
// the exit.
inline SessionResult run_session(const Lines& input, const EngineProcess::Options& options = {},
                                 milliseconds timeout = DEFAULT_TIMEOUT) {
  EngineProcess engine(options);
  for (const auto& line : input)
    if (!engine.try_send(line)) break;  // the engine ended early; its status tells why
  engine.close_input();
  SessionResult result;
  result.output = engine.read_all(timeout);
  result.exit_status = engine.wait_exit(timeout);
  result.errors = engine.error_text();
  return result;
}

// Every line the engine prints up to its answer to "isready" (which it sends).
inline Lines until_ready(EngineProcess& engine) {
  engine.send("isready");
  Lines lines = engine.read_until("readyok");
  if (!lines.empty()) lines.pop_back();
  return lines;
}

// Runs the program with arguments and no input at all.
inline SessionResult run_arguments(const std::vector<std::string>& args,
                                   milliseconds timeout = DEFAULT_TIMEOUT) {
  return run_session({}, EngineProcess::Options{args, {}}, timeout);
}

}  // namespace velmora_test
