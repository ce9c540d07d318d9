#pragma once
// Table tests of SCPI stand-ins: (message, reply or error) rows played in order on one stand-in,
// each followed by a reading of its error queue, and the rows of the IEEE 488.2 common commands
// every SCPI instrument answers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "stand_in.h"
#include "stand_in_io.h"

namespace test_support {

struct ScpiRow {
  std::string send;
  std::optional<std::string> reply = std::nullopt;  // none: no answer
  int error = 0;                                     // the one error the row leaves queued (0: none)
};

// Plays the rows (each a message with END on the GPIB port); after each row the error query
// gives the row's error, and then nothing more.
inline void play(sim::Instrument& s, const std::vector<ScpiRow>& rows, const std::string& error_query = "SYST:ERR?") {
  for (const ScpiRow& r : rows) {
    SCOPED_TRACE("row: " + r.send);
    EXPECT_EQ(ask(s, r.send), r.reply);
    for (int code : {r.error, 0}) {
      std::optional<std::string> e = ask(s, error_query);
      ASSERT_TRUE(e) << "no answer to " << error_query;
      EXPECT_EQ(std::atoi(e->c_str()), code) << *e;
      if (code == 0) break;
    }
  }
}

// What an instrument answers to the common commands.
struct CommonReplies {
  std::string idn;
  bool plus = true;  // NR1 replies with their sign ("+36")
  std::string options = "0";
  std::string self_test = "0";
  std::string opc = "1";
};

// *WAI (so that what the rows before started is done), *IDN?, *OPT?, *TST?, the event status
// and service request enable registers, *ESR? (cleared on reading), *STB? (error queue bit),
// *OPC, *OPC?, *RST keeping the error queue and *CLS emptying it; and parameters where the
// commands take none.
inline std::vector<ScpiRow> common_rows(const CommonReplies& c) {
  auto nr = [&](int v) { return (c.plus ? "+" : "") + std::to_string(v); };
  return {
      {"*WAI"},
      {"*IDN?", c.idn},
      {"*OPT?", c.options},
      {"*TST?", c.self_test},
      {"*CLS"},
      {"*ESE 36"},
      {"*ESE?", nr(36)},
      {"*SRE 48"},
      {"*SRE?", nr(48)},
      {"*ESR?", nr(0)},
      {"*OPC"},
      {"*ESR?", nr(1)},
      {"*ESR?", nr(0)},
      {"*STB?", nr(0)},
      {"*BOGUS", std::nullopt, -113},
      {"*ESR?", nr(32)},
      {"*ESE 0;*SRE 0"},
      {"*BOGUS;*STB?", nr(4), -113},
      {"*OPC?", c.opc},
      {"*WAI"},
      {"*IDN? 1", std::nullopt, -108},
      {"*ESE 256", std::nullopt, -222},
      {"*BOGUS;*RST", std::nullopt, -113},
      {"*BOGUS;*CLS"},
  };
}

}  // namespace test_support
