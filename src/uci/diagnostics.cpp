#include "uci/diagnostics.h"

#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <sstream>
#include <streambuf>

#include "nnue/simd.h"

namespace Tarnwick {

namespace {

constexpr const char* PRODUCT = "Velmora 5 ";
constexpr const char* RELEASE = "dev";
constexpr const char* BUILD_DATE = "20261109";
constexpr const char* REVISION = "96646d8c";
constexpr const char* AUTHORS = "the Velmora developers";

#define VELMORA_STRINGIFY2(x) #x
#define VELMORA_STRINGIFY(x) VELMORA_STRINGIFY2(x)

std::string compiler_text() {
  std::string name;
#if defined(__clang__)
  name = "clang++ ";
#elif defined(__GNUC__)
  name = "g++ ";
#elif defined(VELMORA_COMPILER_ID)
  name = std::string(VELMORA_COMPILER_ID) + " ";
#else
  name = "unknown compiler ";
#endif

#if defined(VELMORA_COMPILER_VERSION)
  name += VELMORA_COMPILER_VERSION;
#elif defined(__clang__)
  name += VELMORA_STRINGIFY(__clang_major__) "." VELMORA_STRINGIFY(__clang_minor__) "." VELMORA_STRINGIFY(
      __clang_patchlevel__);
#elif defined(__GNUC__)
  name += VELMORA_STRINGIFY(__GNUC__) "." VELMORA_STRINGIFY(__GNUC_MINOR__) "." VELMORA_STRINGIFY(
      __GNUC_PATCHLEVEL__);
#endif

#if defined(__linux__)
  name += " on Linux";
#elif defined(__APPLE__)
  name += " on Apple";
#elif defined(_WIN64)
  name += " on Microsoft Windows 64-bit";
#else
  name += " on unknown system";
#endif
  return name;
}

std::string architecture_text() {
#if defined(__x86_64__) && defined(__AVX2__) && defined(__BMI__) && defined(__POPCNT__)
  return "x86-64-avx2";
#elif defined(__x86_64__)
  return "x86-64";
#else
  return "unknown";
#endif
}

std::string settings_text() {
  std::string text = "64bit";
#if defined(__AVX2__)
  text += " AVX2";
#endif
#if defined(__SSE4_1__)
  text += " SSE41";
#endif
#if defined(__SSSE3__)
  text += " SSSE3";
#endif
#if defined(__SSE2__)
  text += " SSE2";
#endif
#if defined(__POPCNT__)
  text += " POPCNT";
#endif
  return text;
}

std::string version_macro_text() {
#if defined(__VERSION__)
  return __VERSION__;
#else
  return "(undefined macro)";
#endif
}

// A stream buffer without a buffer of its own that passes every character
// through to the console buffer it wraps and copies it into the log, with
// ">> " before each input line and "<< " before each output line.
// Input is read on the command thread while search threads print, so each
// direction collects its line and writes it whole under a lock the two share:
// no data race on the file, and no line cut into by the other direction.
class Tie : public std::streambuf {
 public:
  Tie(std::streambuf* target_, std::streambuf* log_, std::mutex* log_lock_, const char* prefix_)
      : target(target_), log(log_), log_lock(log_lock_), prefix(prefix_) {}

  std::streambuf* target;

  // Writes a line that has not ended yet (when logging stops).
  void flush_pending() {
    std::lock_guard<std::mutex> guard(*log_lock);
    if (!pending.empty()) write_line();
  }

 protected:
  int sync() override {
    {
      std::lock_guard<std::mutex> guard(*log_lock);
      log->pubsync();
    }
    return target->pubsync();
  }

  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    return log_char(target->sputc(traits_type::to_char_type(c)));
  }

  int_type underflow() override { return target->sgetc(); }

  int_type uflow() override { return log_char(target->sbumpc()); }

 private:
  int_type log_char(int_type c) {
    // End of input or a failed console write is passed on, not logged.
    if (traits_type::eq_int_type(c, traits_type::eof())) return c;
    pending += traits_type::to_char_type(c);
    if (pending.back() == '\n') {
      std::lock_guard<std::mutex> guard(*log_lock);
      write_line();
    }
    return c;
  }

  // With the lock held.
  void write_line() {
    log->sputn(prefix, 3);
    log->sputn(pending.data(), std::streamsize(pending.size()));
    pending.clear();
  }

  std::streambuf* log;
  std::mutex* log_lock;
  const char* prefix;
  std::string pending;
};

class DebugLog {
 public:
  DebugLog()
      : in(std::cin.rdbuf(), file.rdbuf(), &log_lock, ">> "),
        out(std::cout.rdbuf(), file.rdbuf(), &log_lock, "<< ") {}

  ~DebugLog() { start(""); }

  void start(const std::string& path) {
    if (file.is_open()) {
      std::cout.flush();
      in.flush_pending();
      out.flush_pending();
      std::cout.rdbuf(out.target);
      std::cin.rdbuf(in.target);
      file.close();
    }
    if (path.empty()) return;

    file.open(path, std::ios::out | std::ios::trunc);
    if (!file.is_open()) {
      std::cerr << "Unable to open debug log file " << std::quoted(path) << std::endl;
      std::exit(1);
    }
    std::cin.rdbuf(&in);
    std::cout.rdbuf(&out);
  }

 private:
  std::ofstream file;
  std::mutex log_lock;
  Tie in, out;
};

}  // namespace

std::string version_string() {
  return std::string(PRODUCT) + RELEASE + "-" + BUILD_DATE + "-" + REVISION;
}

std::string identity_string(bool uci) {
  return version_string() + (uci ? "\nid author " : " by ") + AUTHORS;
}

std::string build_report() {
  std::string report;
  report += "\nCompiled by                : " + compiler_text();
  report += "\nCompilation architecture   : " + architecture_text();
  report += "\nCompilation settings       : " + settings_text();
  report += "\nCompiler __VERSION__ macro : " + version_macro_text();
  report += std::string("\nEvaluation vector kernels  : ") + Eval::NNUE::simd_path_name(Eval::NNUE::simd_path());
  report += "\n";
  return report;
}

void open_debug_log(const std::string& path) {
  static DebugLog log;  // restores the console buffers at process exit
  log.start(path);
}

}  // namespace Tarnwick
