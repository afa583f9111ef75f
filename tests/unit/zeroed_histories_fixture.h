// Test fixture for the history tables: one worker's histories attached to a
// single-thread NodeSharedHistories, with the worker's own tables zeroed (not
// at their new-game values) so that every score is exactly what a test sets.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/bitboard.h"
#include "core/movegen.h"
#include "core/position.h"
#include "search/history.h"

class ZeroedHistoriesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Tarnwick::init_bitboards();
    Tarnwick::Position::init();
  }

  void SetUp() override {
    shared = std::make_unique<Tarnwick::NodeSharedHistories>(1);
    hist = std::make_unique<Tarnwick::WorkerHistories>();
    hist->attach(shared.get(), 0, 1);
    std::memset(hist->quiet, 0, sizeof(hist->quiet));
    std::memset(hist->early_ply, 0, sizeof(hist->early_ply));
    std::memset(hist->capture, 0, sizeof(hist->capture));
    std::memset(hist->cont_correction, 0, sizeof(hist->cont_correction));
  }

  void set(const std::string& fen) { ASSERT_FALSE(pos.set_from_fen(fen, false, st).has_value()) << fen; }

  // The legal move of pos with this from-to text.
  Tarnwick::Move mv(const std::string& text) const {
    for (Tarnwick::Move m : Tarnwick::MoveList(pos))
      if (Tarnwick::square_name(m.from_sq()) + Tarnwick::square_name(m.to_sq()) == text) return m;
    ADD_FAILURE() << "no legal move " << text;
    return Tarnwick::MOVE_NONE;
  }

  Tarnwick::Position pos;
  Tarnwick::StateInfo st;
  std::unique_ptr<Tarnwick::NodeSharedHistories> shared;
  std::unique_ptr<Tarnwick::WorkerHistories> hist;
};
