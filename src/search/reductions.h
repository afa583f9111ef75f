// The base late-move reduction, a product of a depth factor and a move-number
// factor; search.cpp adjusts it per move.
#pragma once

namespace Tarnwick::Search {

// Base reduction factors, by depth and by move number. The reduction of a
// move starts from their product: the deeper the node and the later the move
// in the ordering, the less likely it is to be best, and the less the search
// spends on it. Both grow roughly like a logarithm.
struct ReductionTables {
  int by_depth[256];
  int by_move[256];

  constexpr ReductionTables() : by_depth(), by_move() {
    constexpr int depth_head[42] = {0,  8,  17, 24, 30, 35, 38, 41, 44, 46, 48, 50, 51, 52,
                                    53, 54, 55, 56, 56, 57, 58, 58, 59, 59, 59, 60, 60, 60,
                                    61, 61, 61, 62, 62, 62, 62, 62, 63, 63, 63, 63, 63, 63};
    for (int i = 0; i < 42; ++i) by_depth[i] = depth_head[i];
    for (int i = 42; i < 256; ++i)
      by_depth[i] = i <= 49 ? 64 : i <= 61 ? 65 : i <= 80 ? 66 : i <= 114 ? 67 : i <= 198 ? 68 : 69;

    // (value, first move number with that value)
    constexpr int steps[][2] = {
        {0, 0},     {17, 2},    {26, 3},    {32, 4},    {37, 5},    {41, 6},    {44, 7},    {47, 8},
        {49, 9},    {51, 10},   {53, 11},   {55, 12},   {57, 13},   {59, 14},   {60, 15},   {61, 16},
        {63, 17},   {64, 18},   {65, 19},   {66, 20},   {67, 21},   {68, 22},   {69, 23},   {70, 24},
        {71, 25},   {72, 26},   {73, 27},   {74, 29},   {75, 30},   {76, 31},   {77, 33},   {78, 34},
        {79, 36},   {80, 38},   {81, 39},   {82, 41},   {83, 43},   {84, 45},   {85, 47},   {86, 49},
        {87, 52},   {88, 54},   {89, 57},   {90, 59},   {91, 62},   {92, 65},   {93, 68},   {94, 71},
        {95, 74},   {96, 78},   {97, 82},   {98, 85},   {99, 89},   {100, 94},  {101, 98},  {102, 103},
        {103, 107}, {104, 112}, {105, 118}, {106, 123}, {107, 129}, {108, 135}, {109, 141}, {110, 148},
        {111, 155}, {112, 162}, {113, 169}, {114, 177}, {115, 185}, {116, 194}, {117, 203}, {118, 213},
        {119, 223}, {120, 233}, {121, 244}, {122, 255}};
    constexpr int step_count = int(sizeof(steps) / sizeof(steps[0]));
    for (int k = 0; k < step_count; ++k) {
      const int end = k + 1 < step_count ? steps[k + 1][1] : 256;
      for (int i = steps[k][1]; i < end; ++i) by_move[i] = steps[k][0];
    }
  }
};

inline constexpr ReductionTables REDUCTIONS;
static_assert(REDUCTIONS.by_depth[41] == 63 && REDUCTIONS.by_depth[42] == 64 && REDUCTIONS.by_depth[255] == 69);
static_assert(REDUCTIONS.by_move[1] == 0 && REDUCTIONS.by_move[28] == 73 && REDUCTIONS.by_move[255] == 122);

// In 1/1024ths of a ply.
constexpr int base_reduction(int depth, int move_count) {
  return REDUCTIONS.by_depth[depth] * REDUCTIONS.by_move[move_count];
}

}  // namespace Tarnwick::Search
