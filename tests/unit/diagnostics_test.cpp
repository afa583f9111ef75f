/*
 * Pins the identity strings and the debug statistics report, whose slots are shared by the whole
 * process: the empty report expected first holds only if nothing was recorded earlier.
 */
#include "platform/debug_stats.h"
#include "uci/diagnostics.h"

#include <gtest/gtest.h>

using namespace Tarnwick;

TEST(Identity, VersionBannerAndUciForms) {
  EXPECT_EQ(version_string(), "Velmora 5 dev-20261109-96646d8c");
  EXPECT_EQ(identity_string(false), "Velmora 5 dev-20261109-96646d8c by the Velmora developers");
  EXPECT_EQ(identity_string(true), "Velmora 5 dev-20261109-96646d8c\nid author the Velmora developers");
}

TEST(DebugStats, ReportsOnlyRecordedSlotsInKindOrder) {
  testing::internal::CaptureStderr();
  print_debug_stats();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // Recorded first but reported last, since the report goes by kind, not by call order.
  dbg_correl_of(1, 2, 31);
  dbg_correl_of(2, 4, 31);
  dbg_correl_of(3, 7, 31);
  dbg_hit_on(true, 3);
  dbg_hit_on(false, 3);
  dbg_hit_on(true, 3);
  dbg_hit_on(false, 3);
  dbg_mean_of(5);
  dbg_mean_of(-2);
  // The values 2 and 4 have mean 3 and deviation 1 when divided by the count; dividing by count
  // minus one would give 1.41.
  dbg_stdev_of(2, 1);
  dbg_stdev_of(4, 1);
  dbg_extremes_of(-7, 2);
  dbg_extremes_of(12, 2);
  dbg_extremes_of(3, 2);

  testing::internal::CaptureStderr();
  print_debug_stats();
  std::string report = testing::internal::GetCapturedStderr();
  EXPECT_EQ(report.substr(0, report.find("Correl.")),
            "Hit #3: Total 4 Hits 2 Hit Rate (%) 50\n"
            "Mean #0: Total 2 Mean 1.5\n"
            "Stdev #1: Total 2 Stdev 1\n"
            "Extremity #2: Total 3 Min -7 Max 12\n");
  EXPECT_EQ(report.substr(report.find("Correl.")), "Correl. #31: Total 3 Coefficient 0.993399\n");
}
