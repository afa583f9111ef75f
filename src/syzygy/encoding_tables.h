// Fixed tables that turn piece placements into table indices: the triangle
// and diagonal numberings of pawnless tables, the two-king numbering, the
// binomial coefficients and the leading-pawn numberings of pawn tables.
#pragma once

#include <cstdint>

#include "core/types.h"

namespace Tarnwick::Tablebases {

struct EncodingTables {
  int map_below_diagonal[SQUARE_NB];   // rank < file: 0..27
  int map_triangle[SQUARE_NB];         // a1-d1-d4 triangle: 0..9
  int map_two_kings[10][SQUARE_NB];    // 462 codes
  std::uint64_t binomial[6][SQUARE_NB];  // binomial[k][n] = C(n, k)
  int map_pawns[SQUARE_NB];
  int lead_pawn_index[6][SQUARE_NB];
  int lead_pawns_size[6][4];
};

extern EncodingTables enc;

// Builds the tables; cheap and idempotent.
void init_encoding_tables();

// Signed distance of a square from the a1-h8 diagonal: rank - file.
constexpr int off_diagonal(Square s) { return int(rank_of(s)) - int(file_of(s)); }

}  // namespace Tarnwick::Tablebases
