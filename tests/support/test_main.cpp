// The test programs' main: GoogleTest's, in the locale of the run. LIBGPIB_VISA_TEST_LOCALE (set
// by the NAME_de_DE entries) names a decimal-comma locale that is set with
// setlocale(LC_ALL, ...) before any test, as a station program's setlocale(LC_ALL, "") would set
// it: what the library sends, writes, reads and shows must not change. A locale that cannot be
// set, or one that does not print a decimal comma, ends the run with a failure.
// The tests read back each wait, popup and progress percentage: they ask for the records that a
// program does not keep (records.h).
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "records.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  platform::keep_records(true);
  if (const char* name = std::getenv("LIBGPIB_VISA_TEST_LOCALE"); name && *name) {
    if (!std::setlocale(LC_ALL, name)) {
      std::fprintf(stderr, "LIBGPIB_VISA_TEST_LOCALE: this machine has no locale '%s' (scripts/setup generates de_DE.UTF-8)\n",
                   name);
      return 2;
    }
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    if (std::strcmp(probe, "1,5") != 0) {
      std::fprintf(stderr, "LIBGPIB_VISA_TEST_LOCALE: '%s' prints 1.5 as '%s', not with a decimal comma\n", name,
                   probe);
      return 2;
    }
    std::printf("Tests run in the locale %s\n", name);
  }
  return RUN_ALL_TESTS();
}
