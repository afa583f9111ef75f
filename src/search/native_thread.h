// An OS thread with a chosen stack size. The search recurses deeply, so its
// threads get 8 MiB stacks whatever the system default is.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

namespace Tarnwick {

class NativeThread {
 public:
  static constexpr std::size_t SEARCH_STACK_SIZE = 0x800000;

  // Starts f on a new thread; if the system refuses, prints the failure and
  // ends the process with status 1.
  NativeThread(std::function<void()> f, std::size_t stack_size = SEARCH_STACK_SIZE)
      : body(std::make_unique<std::function<void()>>(std::move(f))) {
    pthread_attr_t attr;
    bool ok = pthread_attr_init(&attr) == 0 && pthread_attr_setstacksize(&attr, stack_size) == 0 &&
              pthread_create(&handle, &attr, &NativeThread::start, body.get()) == 0;
    pthread_attr_destroy(&attr);
    if (!ok) {
      std::fputs("Failed to create search thread\n", stderr);
      std::exit(1);
    }
  }

  NativeThread(const NativeThread&) = delete;
  NativeThread& operator=(const NativeThread&) = delete;

  // Joins the thread if it was not joined yet.
  ~NativeThread() { join(); }

  void join() {
    if (!joined) {
      pthread_join(handle, nullptr);
      joined = true;
    }
  }

 private:
  static void* start(void* arg) {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  }

  std::unique_ptr<std::function<void()>> body;
  pthread_t handle{};
  bool joined = false;
};

}  // namespace Tarnwick
