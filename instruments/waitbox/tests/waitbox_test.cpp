/*
 * Checks that the wait box shows a 75 by 300 panel with the message in control 1, and that taking
 * it down removes it while the handle variable keeps its value.
 */
#include <gtest/gtest.h>

#include "ui_testing.h"
#include "userint.h"
#include "waitbox.h"

namespace t = platform::ui::testing;

TEST(WaitBox, ShowAndDiscardLeaveNoPanel) {
  t::reset();
  int h = 0;
  WaitMessageLibGpib(&h, "Reading calibration parameters...", 1);
  ASSERT_GT(h, 0);
  EXPECT_TRUE(t::visible(h));
  EXPECT_EQ(t::text_of(h, 1), "Reading calibration parameters...");
  int height = 0, width = 0;
  GetPanelAttribute(h, ATTR_HEIGHT, &height);
  GetPanelAttribute(h, ATTR_WIDTH, &width);
  EXPECT_EQ(height, 75);
  EXPECT_EQ(width, 300);
  int old = h;
  WaitMessageLibGpib(&h, "", 0);
  EXPECT_EQ(t::panel_count(), 0);
  EXPECT_EQ(h, old);  // the variable keeps the old handle
}

TEST(WaitBox, DiscardWithNoPanelDoesNothing) {
  t::reset();
  int keep = NewPanel(0, "other", 0, 0, 10, 10);
  // A handle of 0 or below is not discarded, and a null pointer does nothing even with show set,
  // so the unrelated panel survives.
  for (int h : {0, -5}) {
    WaitMessageLibGpib(&h, "", 0);
    EXPECT_EQ(t::panel_count(), 1);
  }
  WaitMessageLibGpib(nullptr, "", 1);
  EXPECT_TRUE(t::panel_count() == 1 && keep > 0);
}
