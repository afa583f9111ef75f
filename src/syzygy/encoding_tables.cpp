/*
 * Fills the global enc with numberings that pack king and pawn placements into dense integers. The
 * steps build on each other: the two-king codes look up the triangle codes, and the leading-pawn
 * sums need both the binomials and the pawn numbers. It has to run before a table is parsed,
 * because the group sizes are computed from enc.
 */
#include "syzygy/encoding_tables.h"

#include <cstring>
#include <utility>
#include <vector>

namespace Tarnwick::Tablebases {

EncodingTables enc;

namespace {

bool adjacent(Square a, Square b) {
  int df = int(file_of(a)) - int(file_of(b));
  int dr = int(rank_of(a)) - int(rank_of(b));
  return df >= -1 && df <= 1 && dr >= -1 && dr <= 1;
}

}  // namespace

void init_encoding_tables() {
  std::memset(&enc, 0, sizeof(enc));

  int code = 0;
  for (Square s = 0; s < SQUARE_NB; ++s)
    if (off_diagonal(s) < 0) enc.map_below_diagonal[s] = code++;

  code = 0;
  std::vector<Square> diagonal;
  for (Square s = 0; s <= 27; ++s) {
    if (off_diagonal(s) < 0 && file_of(s) <= FILE_D)
      enc.map_triangle[s] = code++;
    else if (off_diagonal(s) == 0 && file_of(s) <= FILE_D)
      diagonal.push_back(s);
  }
  // Diagonal squares come after the six below it: b1 is 0 and d3 is 5, then a1 is 6 and d4 is 9.
  for (Square s : diagonal) enc.map_triangle[s] = code++;

  // Both kings on the diagonal are numbered last.
  code = 0;
  std::vector<std::pair<int, Square>> both_on_diagonal;
  for (int idx = 0; idx < 10; ++idx)
    for (Square s1 = 0; s1 <= 27; ++s1) {
      bool in_triangle = file_of(s1) <= FILE_D && off_diagonal(s1) <= 0;
      if (!in_triangle || enc.map_triangle[s1] != idx) continue;
      for (Square s2 = 0; s2 < SQUARE_NB; ++s2) {
        if (s2 == s1 || adjacent(s1, s2)) continue;
        // With the first king on the diagonal, mirroring can bring the second one below it, so
        // placements above get no code.
        if (off_diagonal(s1) == 0 && off_diagonal(s2) > 0) continue;
        if (off_diagonal(s1) == 0 && off_diagonal(s2) == 0)
          both_on_diagonal.emplace_back(idx, s2);
        else
          enc.map_two_kings[idx][s2] = code++;
      }
    }
  for (auto [idx, s2] : both_on_diagonal) enc.map_two_kings[idx][s2] = code++;

  enc.binomial[0][0] = 1;
  for (int n = 1; n < SQUARE_NB; ++n)
    for (int k = 0; k < 6 && k <= n; ++k)
      enc.binomial[k][n] = (k > 0 ? enc.binomial[k - 1][n - 1] : 0) + (k < n ? enc.binomial[k][n - 1] : 0);

  // Numbers run down from the edge files inward: a2 is 47, h2 46, a3 45, and b2 35.
  int a = 47;
  for (File f = FILE_A; f <= FILE_D; ++f)
    for (Rank r = RANK_2; r <= RANK_7; ++r) {
      Square s = make_square(f, r);
      enc.map_pawns[s] = a;
      enc.map_pawns[s ^ 7] = a - 1;
      a -= 2;
    }

  for (int c = 1; c <= 5; ++c)
    for (File f = FILE_A; f <= FILE_D; ++f) {
      int i = 0;
      for (Rank r = RANK_2; r <= RANK_7; ++r) {
        Square s = make_square(f, r);
        enc.lead_pawn_index[c][s] = i;
        // Skips the placements led from this square, whose other c - 1 pawns take lower numbers.
        // For two pawns, a2 starts at 0, a3 at 47 and a4 at 92.
        i += int(enc.binomial[c - 1][enc.map_pawns[s]]);
      }
      enc.lead_pawns_size[c][f] = i;
    }
}

}  // namespace Tarnwick::Tablebases
