// Statistics of the match tool against values worked out by hand for fixed
// counts (logistic Elo, 95% interval from the normal approximation, LLR of the
// normal approximation), and the reading of engine scores and opening files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "core/bitboard.h"
#include "core/position.h"
#include "uci_match/game.h"
#include "uci_match/match_stats.h"
#include "uci/opening_book.h"

using namespace Tarnwick::UciMatch;

namespace {

const SprtBounds SPRT_0_10{0, 10, 0.05, 0.05};

}  // namespace

TEST(MatchStats, TrinomialEloIntervalAndLlr) {
  struct Case {
    GameCounts counts;
    double mean, variance, elo, lower, upper, llr;
  };
  // 30/40/30: mean 0.5, variance (30*0.25 + 40*0 + 30*0.25)/100 = 0.15, margin
  // 1.96*sqrt(0.15/100) = 0.07591, Elo(0.57591) = -400*log10(0.73638) = 53.158;
  // LLR = 100*(s1-s0)*(2*0.5-s0-s1)/(2*0.15) with s0 = 0.5, s1 = 0.514387.
  // 60/30/10: mean 0.75, Elo -400*log10(1/3) = 190.849, variance
  // (60*0.0625 + 30*0.0625 + 10*0.5625)/100 = 0.1125, margin 0.06574.
  const Case cases[] = {
      {{30, 40, 30}, 0.5, 0.15, 0.0, -53.158, 53.158, -0.069},
      {{60, 30, 10}, 0.75, 0.1125, 190.849, 134.357, 258.447, 3.105},
  };
  for (const auto& c : cases) {
    const ScoreSample s = trinomial_sample(c.counts);
    EXPECT_EQ(s.samples, 100);
    EXPECT_NEAR(s.mean, c.mean, 1e-12);
    EXPECT_NEAR(s.variance, c.variance, 1e-12);
    const auto e = estimate_elo(s);
    ASSERT_TRUE(e);
    EXPECT_NEAR(e->elo, c.elo, 1e-3);
    EXPECT_NEAR(e->lower, c.lower, 1e-3);
    EXPECT_NEAR(e->upper, c.upper, 1e-3);
    EXPECT_NEAR(sprt_llr(s, SPRT_0_10), c.llr, 1e-3);
  }
}

TEST(MatchStats, PentanomialEloIntervalAndLlr) {
  // Pairs with 0, 1/2, 1, 3/2, 2 points: 2, 8, 20, 15, 5 (50 pairs).
  // Mean (8*0.25 + 20*0.5 + 15*0.75 + 5*1)/50 = 0.565; variance
  // (2*0.319225 + 8*0.099225 + 20*0.004225 + 15*0.034225 + 5*0.189225)/50 = 0.059525;
  // margin 1.96*sqrt(0.059525/50) = 0.067626; LLR = 50*0.014387*0.115613/(2*0.059525).
  PairCounts p;
  p.pairs = {2, 8, 20, 15, 5};
  const ScoreSample s = pentanomial_sample(p);
  EXPECT_EQ(s.samples, 50);
  EXPECT_NEAR(s.mean, 0.565, 1e-12);
  EXPECT_NEAR(s.variance, 0.059525, 1e-12);
  const auto e = estimate_elo(s);
  ASSERT_TRUE(e);
  EXPECT_NEAR(e->elo, 45.424, 1e-3);
  EXPECT_NEAR(e->lower, -1.825, 1e-3);
  EXPECT_NEAR(e->upper, 94.415, 1e-3);
  EXPECT_NEAR(e->error(), (94.415 + 1.825) / 2, 1e-3);
  const double llr = sprt_llr(s, SPRT_0_10);
  EXPECT_NEAR(llr, 0.6986, 1e-4);
  EXPECT_EQ(sprt_decision(llr, SPRT_0_10), SprtDecision::UNDECIDED);

  // Twenty times the same counts: twenty times the LLR, past the upper bound.
  for (auto& c : p.pairs) c *= 20;
  EXPECT_NEAR(sprt_llr(pentanomial_sample(p), SPRT_0_10), 20 * 0.6986, 2e-3);
  EXPECT_EQ(sprt_decision(sprt_llr(pentanomial_sample(p), SPRT_0_10), SPRT_0_10), SprtDecision::H1);
  // The mirrored counts favour the second player: H0.
  p.pairs = {100, 300, 400, 160, 40};
  EXPECT_EQ(sprt_decision(sprt_llr(pentanomial_sample(p), SPRT_0_10), SPRT_0_10), SprtDecision::H0);
}

TEST(MatchStats, TheTestSampleDecidesRunsOfIdenticalPairs) {
  // Ten pairs won plus the even pseudo-pair: mean 10.5/11 = 0.954545, variance
  // (10*0.045455^2 + 0.454545^2)/11 = 0.020661, LLR = 11*0.014387*(1.909091 -
  // 1.014387)/(2*0.020661) = 3.4266: past the bound. Eight pairs: 2.2930, not yet.
  PairCounts p;
  p.pairs[4] = 10;
  ScoreSample s = sprt_sample(p);
  EXPECT_EQ(s.samples, 11);
  EXPECT_NEAR(s.mean, 10.5 / 11, 1e-12);
  EXPECT_NEAR(s.variance, 0.020661, 1e-6);
  EXPECT_NEAR(sprt_llr(s, SPRT_0_10), 3.4266, 1e-4);
  EXPECT_EQ(sprt_decision(sprt_llr(s, SPRT_0_10), SPRT_0_10), SprtDecision::H1);
  p.pairs[4] = 8;
  EXPECT_NEAR(sprt_llr(sprt_sample(p), SPRT_0_10), 2.2930, 1e-4);
  // Identical networks playing identical pairs: no evidence either way.
  p.pairs = {0, 0, 50, 0, 0};
  EXPECT_EQ(sprt_llr(sprt_sample(p), SPRT_0_10), 0);
}

TEST(MatchStats, BoundsAndDegenerateSamples) {
  EXPECT_NEAR(SPRT_0_10.lower(), std::log(0.05 / 0.95), 1e-12);
  EXPECT_NEAR(SPRT_0_10.upper(), std::log(0.95 / 0.05), 1e-12);
  EXPECT_NEAR(score_from_elo(elo_from_score(0.3)), 0.3, 1e-12);
  EXPECT_NEAR(score_from_elo(10), 0.514387, 1e-6);

  EXPECT_FALSE(estimate_elo(trinomial_sample({})));
  // All games won: no variance, infinite Elo, no evidence for the test.
  const ScoreSample all_wins = trinomial_sample({8, 0, 0});
  EXPECT_TRUE(std::isinf(estimate_elo(all_wins)->elo));
  EXPECT_EQ(estimate_elo(all_wins)->error(), 0);
  EXPECT_EQ(sprt_llr(all_wins, SPRT_0_10), 0);
}

TEST(MatchGame, LastReportedScore) {
  struct Case {
    std::vector<std::string> lines;
    std::optional<int> score;
  };
  const Case cases[] = {
      {{"info depth 1 score cp 13 nodes 20 pv e2e4", "bestmove e2e4"}, 13},
      {{"info depth 5 score cp -40 lowerbound nodes 9", "info depth 6 score cp -35 nodes 99", "bestmove a2a3"}, -35},
      {{"info depth 9 score mate 3 pv h5f7", "info depth 9 currmove h5f7 currmovenumber 1"}, 100000 - 3},
      {{"info depth 9 score mate -2 pv g8f8"}, -100000 + 2},
      {{"info string NNUE evaluation using nn-d1ee674a62ca.nnue", "bestmove e2e4"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(last_reported_score(c.lines), c.score) << c.lines.front();
}

class MatchOpenings : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    Tarnwick::init_bitboards();
    Tarnwick::Position::init();
  }
};

TEST_F(MatchOpenings, FileIsCheckedLineByLine) {
  const std::string path = testing::TempDir() + "match_openings_test.epd";
  {
    std::ofstream out(path);
    out << "# comment\n\nrnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1\r\n"
        << "8/8/8/8/8/8/8/8 w - - 0 1\n";
  }
  try {
    Tarnwick::read_openings(path, false);
    FAIL() << "a FEN without kings was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(path + ":4:"), std::string::npos) << e.what();
  }
  {
    std::ofstream out(path);
    out << "# comment\n\nrnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1\r\n"
        << "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq e6 bm Nf3; id \"epd\";\n";
  }
  const auto book = Tarnwick::read_openings(path, false);
  ASSERT_EQ(book.size(), 2u);
  EXPECT_EQ(book[0].fen, "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
  // An EPD line: its four position fields, the counters of a fresh position.
  EXPECT_EQ(book[1].fen, "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq e6 0 1");
  std::remove(path.c_str());
  EXPECT_THROW(Tarnwick::read_openings(path, false), std::runtime_error);
}
