#pragma once
// Checked access to what a test saw: the Nth popup (or item of any list) fails the test at the
// caller's line, with what there was, instead of reading past the end.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "ui_testing.h"

namespace test_support {

// The item N (from 0) of ITEMS; when there is none, a failure at the caller's line and an empty
// item.
template <class T>
T nth(const std::vector<T>& items, std::size_t n, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  if (n < items.size()) return items[n];
  ADD_FAILURE_AT(file, line) << "no item " << n << ": there are " << items.size();
  return T{};
}

// The popup N (from 0) of the log; when there is none, a failure at the caller's line naming the
// popups there were, and an empty record.
inline platform::ui::PopupRecord popup(std::size_t n, const char* file = __builtin_FILE(),
                                       int line = __builtin_LINE()) {
  const std::vector<platform::ui::PopupRecord> log = platform::ui::popup_log();
  if (n < log.size()) return log[n];
  std::string shown;
  for (const auto& p : log) shown += "\n  " + p.title + ": " + p.text;
  ADD_FAILURE_AT(file, line) << "no popup " << n << ": there " << (log.size() == 1 ? "was " : "were ") << log.size()
                             << shown;
  return {};
}

}  // namespace test_support
