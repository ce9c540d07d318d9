/*
 * Gives texts for the general error codes, a file-exists check, and a uniform random generator.
 * FileExists maps a Windows path with platform::host_path and calls stat on the result. Random and
 * SetRandomSeed share one process-wide std::mt19937_64, created with seed 1 on first use. Runs
 * that never call SetRandomSeed therefore draw the same sequence.
 */
#include "toolbox.h"

#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <random>

#include "clock.h"
#include "paths.h"

const char* GetGeneralErrorString(int errorCode) {
  switch (errorCode) {
    case 0: return "No error";
    case GenErrInvalidArgument: return "Invalid argument";
    case GenErrOutOfMemory: return "Out of memory";
    case GenErrFileNotFound: return "File not found";
    case GenErrCannotOpenForRead: return "Could not open file for reading";
    case GenErrReadFailed: return "Error reading file";
    case GenErrFileTooLarge: return "File too large";
    case GenErrCannotOpenForWrite: return "Could not create file for writing";
    case GenErrWriteFailed: return "Error writing file";
    case GenErrCannotReplace: return "Could not replace file";
    case GenErrNotRegularFile: return "Not a regular file (a FIFO, device or socket)";
    default: return "Unknown error";
  }
}

int FileExists(const char* pathName, int* fileSize) {
  if (fileSize) *fileSize = -1;
  if (pathName == nullptr || *pathName == '\0') return 0;
  struct stat st{};
  if (::stat(platform::host_path(pathName).c_str(), &st) != 0) return 0;
  // A size too large for an int is reported as INT_MAX.
  if (fileSize) *fileSize = st.st_size > INT_MAX ? INT_MAX : static_cast<int>(st.st_size);
  return 1;
}

namespace {
std::mt19937_64& generator() {
  static std::mt19937_64 g(1);
  return g;
}
}  // namespace

void SetRandomSeed(unsigned int seed) {
  if (seed != 0) {
    generator().seed(seed);
    return;
  }
  auto t = platform::clock::wall_now().time_since_epoch();
  // Seeds from wall_now. In simulated mode with a fixed origin that is the origin plus the virtual
  // time, so a seed "from the clock" repeats from run to run there.
  generator().seed(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t).count()));
}

double Random(double minimum, double maximum) {
  // The negated test also returns minimum when either bound is NaN.
  if (!(maximum > minimum)) return minimum;
  double u = std::generate_canonical<double, 53>(generator());
  double v = minimum + (maximum - minimum) * u;
  // minimum + (maximum - minimum) * u can round up to maximum when u is just below 1. In that case
  // the nearest double below maximum is returned, which keeps the range half-open.
  return v < maximum ? v : std::nextafter(maximum, minimum);
}
