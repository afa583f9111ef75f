// The table's resize and clear run on the search threads.
#include <functional>
#include <utility>
#include <vector>

#include "search/thread.h"
#include "search/tt.h"

namespace Tarnwick {

// Copies the node list into the vector the general overload expects. An empty pool has size 0, so
// the calling thread then clears the table itself.
void TranspositionTable::clear(ThreadPool& pool) {
  const std::vector<std::size_t> nodes(pool.thread_nodes().begin(), pool.thread_nodes().end());
  clear(
      pool.size(), nodes, [&](std::size_t i, std::function<void()> job) { pool.run_on_thread(i, std::move(job)); },
      [&] {
        for (std::size_t i = 0; i < pool.size(); ++i) pool.wait_on_thread(i);
      });
}

void TranspositionTable::resize(std::size_t size_mb, ThreadPool& pool) {
  // Must precede reallocate, which frees the table a running search still reads.
  if (!pool.empty()) pool.main_thread()->wait_for_search_finished();
  reallocate(size_mb);
  clear(pool);
}

}  // namespace Tarnwick
