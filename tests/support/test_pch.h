// The test programs' precompiled header: GoogleTest and the standard library. Kept a system
// header so that, as without the precompiled header, warnings inside these headers stay quiet.
#pragma once
#pragma GCC system_header

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>
