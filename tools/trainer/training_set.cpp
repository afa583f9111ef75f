/*
 * Loads recorded games into one flat vector of packed positions and later divides it by index.
 * Loading alternates between reading a chunk of games on the calling thread, replaying it on
 * several threads into separate shares, and appending the shares in file order, so the stored
 * order does not depend on the thread count. The held-out flag is packed into each position on the
 * way in, and split() only reads it back.
 */
#include "trainer/training_set.h"

#include <thread>

#include "training/game_records.h"

namespace Tarnwick::Training {

void TrainingSet::add(const Position& pos, int score, int result, bool held_out) {
  PackedPosition p = pack(pos, score, result);
  if (held_out) p.flags |= PackedPosition::HELD_OUT;
  if (positions.size() % 64 == 0 && checks.size() < 256) checks.push_back({pos.fen(), pos.is_chess960()});
  positions.push_back(p);
}

std::uint64_t TrainingSet::load(const std::string& path, std::uint64_t limit, int threads) {
  const std::size_t before = positions.size();
  GameReader reader(path);
  // Games are read in chunks; each thread replays a contiguous share of a
  // chunk, and the shares are appended in file order.
  constexpr std::size_t CHUNK = 4096;
  std::vector<GameRecord> chunk(CHUNK);
  threads = std::max(1, threads);
  struct Share {
    std::vector<PackedPosition> packed;
    std::vector<std::pair<std::size_t, CheckPosition>> checks;  // index within the share
  };
  std::vector<Share> shares(threads);
  bool more = true;
  while (more && !(limit && positions.size() >= limit)) {
    std::size_t n = 0;
    while (n < CHUNK && (more = reader.next(chunk[n]))) ++n;
    if (n == 0) break;
    auto replay = [&](int t) {
      Share& share = shares[t];
      share.packed.clear();
      // With 10 games and 4 threads the bounds are 0, 2, 5, 7, 10: every game falls in exactly one
      // share.
      const std::size_t lo = n * t / threads, hi = n * (t + 1) / threads;
      for (std::size_t g = lo; g < hi; ++g) {
        // The member games changes only after the join, so the workers read it without a lock.
        // With holdout_every at 20, games 0, 20, 40 and so on are held out, across chunks and
        // files.
        const bool held_out = holdout_every > 0 && (games + g) % std::uint64_t(holdout_every) == 0;
        replay_game(chunk[g], [&](const TrainingPosition& tp) {
          PackedPosition p = pack(tp.pos, tp.score, tp.result);
          if (held_out) p.flags |= PackedPosition::HELD_OUT;
          share.packed.push_back(p);
        });
      }
    };
    std::vector<std::thread> workers;
    for (int t = 1; t < threads; ++t) workers.emplace_back(replay, t);
    replay(0);
    for (auto& w : workers) w.join();
    games += n;
    for (Share& share : shares)
      for (const PackedPosition& p : share.packed) {
        // This leaves only the inner loop; later shares stop at their first position, and the
        // outer condition then ends the reading.
        if (limit && positions.size() >= limit) break;
        if (positions.size() % 64 == 0 && checks.size() < 256) checks.push_back({board_fen(p), false});
        positions.push_back(p);
      }
  }
  return positions.size() - before;
}

void TrainingSet::split(std::vector<std::uint32_t>& training, std::vector<std::uint32_t>& held_out) const {
  training.clear();
  held_out.clear();
  for (std::size_t i = 0; i < positions.size(); ++i)
    (positions[i].held_out() ? held_out : training).push_back(std::uint32_t(i));
}

}  // namespace Tarnwick::Training
