/*
 * Compares the table-driven slider attacks with a plain square-by-square walk, and pins single
 * entries of the geometry tables. The walk uses none of the attack tables, so an error in them
 * cannot hide in the expected value. The fixture runs init_bitboards once before the first test,
 * which must happen before any table is read.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/bitboard.h"

using namespace Tarnwick;

namespace {

Bitboard walk(Square s, Bitboard occ, const int (*dirs)[2]) {
  Bitboard out = 0;
  for (int d = 0; d < 4; ++d) {
    int f = file_of(s) + dirs[d][0], r = rank_of(s) + dirs[d][1];
    while (f >= 0 && f < 8 && r >= 0 && r < 8) {
      Square t = make_square(File(f), Rank(r));
      out |= square_bb(t);
      // The test follows the update of out, so the first blocker counts as attacked and the
      // squares behind it do not. The starting square is never tested, so a piece on it blocks
      // nothing.
      if (occ & square_bb(t)) break;
      f += dirs[d][0];
      r += dirs[d][1];
    }
  }
  return out;
}

const int BISHOP_DIRS[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
const int ROOK_DIRS[4][2] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}};

class BitboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { init_bitboards(); }
};

}  // namespace

TEST_F(BitboardTest, LineAttacksMatchRayWalkingForRandomOccupancies) {
  std::mt19937_64 rng(12345);
  for (int iter = 0; iter < 3000; ++iter) {
    // Mix dense, sparse and edge-heavy occupancies.
    Bitboard occ = rng();
    // A raw random word fills about half the board; and-ing two more leaves about one square in
    // eight. The mask below keeps only the 28 rim squares.
    if (iter % 3 == 1) occ &= rng() & rng();
    if (iter % 3 == 2) occ &= 0xFF818181818181FFULL;
    for (Square s = 0; s < 64; ++s) {
      const auto vec = line_attacks(s, occ);
      const auto scalar = line_attacks_scalar(s, occ);
      ASSERT_EQ(vec.first, walk(s, occ, BISHOP_DIRS)) << "square " << int(s) << " occ " << occ;
      ASSERT_EQ(vec.second, walk(s, occ, ROOK_DIRS)) << "square " << int(s) << " occ " << occ;
      ASSERT_EQ(vec, scalar);
    }
  }
}

TEST_F(BitboardTest, CornerSubtrahendsAndEmptyBoard) {
  EXPECT_EQ(slider_records[SQ_H8].forward_subtrahend, 0u);
  EXPECT_EQ(slider_records[SQ_A1].reverse_subtrahend, 0u);
  for (Square s : {SQ_A1, SQ_H1, SQ_A8, SQ_H8}) {
    EXPECT_EQ(line_attacks(s, 0).first, walk(s, 0, BISHOP_DIRS));
    EXPECT_EQ(line_attacks(s, 0).second, walk(s, 0, ROOK_DIRS));
    // On a full board each ray ends at its neighbour: from a1 the rook attacks only a2 and b1.
    EXPECT_EQ(line_attacks(s, ~0ULL).second, walk(s, ~0ULL, ROOK_DIRS));
  }
  EXPECT_EQ(rank_attack_bytes[0][0], 0xFE);
  EXPECT_EQ(rank_attack_bytes[0][1], 0x02);
}

TEST_F(BitboardTest, GeometryTables) {
  const Square e4 = make_square(FILE_E, RANK_4), b7 = make_square(FILE_B, RANK_7);
  const Square f6 = make_square(FILE_F, RANK_6), e5 = make_square(FILE_E, RANK_5);
  // The entry excludes the first square and includes the second, so it is never empty, even for
  // unaligned or equal squares.
  EXPECT_EQ(between_squares[e4][f6], square_bb(f6));  // not aligned
  EXPECT_EQ(between_squares[e4][e5], square_bb(e5));  // adjacent
  EXPECT_EQ(between_squares[e4][e4], square_bb(e4));
  EXPECT_EQ(line_through[e4][e4], 0u);
  EXPECT_EQ(ray_beyond[e4][f6], 0u);  // knight distance
  // e4-b7 diagonal: between holds d5, c6 and b7.
  const Square d5 = make_square(FILE_D, RANK_5), c6 = make_square(FILE_C, RANK_6);
  EXPECT_EQ(between_squares[e4][b7], square_bb(d5) | square_bb(c6) | square_bb(b7));
  EXPECT_TRUE(line_through[e4][b7] & square_bb(SQ_H1));
  EXPECT_TRUE(line_through[e4][b7] & square_bb(SQ_A8));
  // ray_beyond[a][b]: from next to b, through a, to the edge.
  EXPECT_EQ(ray_beyond[e4][b7], square_bb(c6) | square_bb(d5) | square_bb(e4) |
                                    square_bb(make_square(FILE_F, RANK_3)) |
                                    square_bb(make_square(FILE_G, RANK_2)) | square_bb(SQ_H1));
  EXPECT_EQ(diagonal_through[SQ_A1], 0x8040201008040201ULL);
  EXPECT_EQ(anti_diagonal_through[SQ_H1], 0x0102040810204080ULL);
  // A pawn on its last rank has nothing ahead, so no attack may wrap round the board.
  for (Square s = 56; s < 64; ++s) EXPECT_EQ(pawn_attacks(WHITE, s), 0u);
  for (Square s = 0; s < 8; ++s) EXPECT_EQ(pawn_attacks(BLACK, s), 0u);
}
