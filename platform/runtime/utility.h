#pragma once
// The run-time engine's utility calls the programs make, on our clock and paths.
#include <cstddef>
#include <string>

// Maximum path length the programs reserve for path texts.
constexpr int MAX_PATHNAME_LEN = 260;

void Delay(double seconds);
// Seconds since the program started.
double Timer();
// "MM-DD-YYYY" and "HH:MM:SS", from the clock (virtual time in simulated runs).
char* DateStr();
char* TimeStr();

// The directory of the executable: where the panel and parameter files lie.
int GetProjectDir(char* dir, std::size_t size);
template <std::size_t N>
int GetProjectDir(char (&dir)[N]) {
  return GetProjectDir(dir, N);
}

namespace platform {
std::string project_dir();
// Copies text into a fixed buffer, cut to fit and always terminated.
void copy_text(char* dst, std::size_t size, const std::string& text);
}  // namespace platform
