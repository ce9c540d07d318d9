#pragma once
// What the session tests share: writes and reads of text through a session.
#include <gtest/gtest.h>

#include <string>

#include "visa.h"

class TextSessionTest : public ::testing::Test {
 protected:
  // The whole text in one viWrite; its status.
  static ViStatus write(ViSession vi, const std::string& s) {
    ViUInt32 n = 0;
    return viWrite(vi, s.c_str(), static_cast<ViUInt32>(s.size()), &n);
  }
  // One viRead of up to `count` bytes into *out; its status.
  static ViStatus read(ViSession vi, std::string* out, ViUInt32 count) {
    std::string b(count, '\0');
    ViUInt32 n = 0;
    ViStatus st = viRead(vi, b.data(), count, &n);
    out->assign(b.data(), n);
    return st;
  }
};
