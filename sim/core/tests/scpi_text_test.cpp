// How the stand-ins read SCPI: header forms, optional and numbered nodes, arguments, units.
#include <gtest/gtest.h>

#include <cmath>

#include "scpi_text.h"

// A lowercase tail is optional, a bracketed node may be left out and "#" takes a numeric suffix
// that match appends to the vector, giving 1 when none is written.
TEST(ScpiText, HeadersMatchTheirShortAndLongForms) {
  struct Case {
    const char* pattern;
    const char* header;
    bool match;
    std::vector<int> numbers;
  };
  const Case cases[] = {
      {"TRIGger:EDGE:SOURce", "TRIG:EDGE:SOUR", true, {}},
      {"TRIGger:EDGE:SOURce", ":trigger:edge:source?", true, {}},
      {"TRIGger:EDGE:SOURce", "TRIGG:EDGE:SOUR", false, {}},  // neither form
      {"TRIGger:EDGE:SOURce", "TRIG:SOUR", false, {}},
      {"[ROUTe:]CLOSe", "CLOS", true, {}},
      {"[ROUTe:]CLOSe", "ROUT:CLOSE", true, {}},
      {"[SENSe:]CURRent[:DC]:RANGe", "CURR:RANG", true, {}},
      {"[SENSe:]CURRent[:DC]:RANGe", "SENS:CURR:DC:RANG", true, {}},
      {"CHANnel#:SCALe", "CHAN3:SCAL", true, {3}},
      {"CHANnel#:SCALe", "CHANNEL:SCALE", true, {1}},  // no suffix: 1
      {"SOURce#:VOLTage:AMPL", "SOURCE2:VOLT:AMPL", true, {2}},
      {"CHANnel#:SCALe", "CHAN3:", false, {}},
      {"*IDN", "*IDN?", true, {}},
  };
  for (const Case& c : cases) {
    std::vector<int> n;
    EXPECT_EQ(sim::scpi::match(c.pattern, c.header, &n), c.match) << c.pattern << " " << c.header;
    // The numbers are compared only on a match, because a failed match leaves the vector's
    // contents unchecked.
    if (c.match) {
      EXPECT_EQ(n, c.numbers) << c.header;
    }
  }
  // Only the short form "POS" or the whole long word is accepted, so the partial "posit" fails.
  EXPECT_TRUE(sim::scpi::is_word("POSitive", "pos"));
  EXPECT_FALSE(sim::scpi::is_word("POSitive", "posit"));
}

TEST(ScpiText, MessagesArgumentsAndNumbers) {
  // Empty units between ";;" are dropped, a leading colon is kept, and a ";" inside quotes does
  // not split.
  EXPECT_EQ(sim::scpi::split_message(":A 1; :B 'x;y';;C"), (std::vector<std::string>{":A 1", ":B 'x;y'", "C"}));
  EXPECT_EQ(sim::scpi::split_args(" (@1!5,2!3), MAN ,\"a,b\""),
            (std::vector<std::string>{"(@1!5,2!3)", "MAN", "\"a,b\""}));
  // The header comes back uppercased, without its leading colon or "?", and the arguments are
  // trimmed.
  const sim::scpi::Command c = sim::scpi::parse_command("  :meas:vav? DISP,CHAN1 ");
  EXPECT_EQ(c.header, "MEAS:VAV");
  EXPECT_TRUE(c.query);
  EXPECT_EQ(c.args, "DISP,CHAN1");
  struct Case {
    const char* text;
    const char* unit;
    std::optional<double> value;
  };
  // The prefix scales by the unit: "us" gives 2.5e-6, "mV" gives 0.01 and "MHZ" gives mega, not
  // milli. An unknown unit, "nan" or empty text gives no value.
  const Case cases[] = {
      {"2.500000us", "S", 2.5e-6}, {"10 mV", "V", 0.01}, {"1MHZ", "HZ", 1e6}, {"1.5", "S", 1.5},
      {"3 kq", "S", std::nullopt}, {"nan", "", std::nullopt}, {"", "", std::nullopt},
  };
  for (const Case& k : cases) {
    auto v = sim::scpi::number(k.text, k.unit);
    ASSERT_EQ(v.has_value(), k.value.has_value()) << k.text;
    if (v) {
      EXPECT_NEAR(*v, *k.value, std::fabs(*k.value) * 1e-12) << k.text;
    }
  }
}

TEST(ScpiText, PiecesRunsAndTheErrorQueue) {
  using Pieces = std::vector<std::string>;
  // Unlike split_message, this keeps spaces and the empty piece after a trailing separator.
  EXPECT_EQ(sim::scpi::split_outside_quotes(" a;'b;c' ;\"d';\";", ';'), (Pieces{" a", "'b;c' ", "\"d';\"", ""}));
  EXPECT_EQ(sim::scpi::split_outside_quotes("", ','), Pieces{""});

  // Every unit runs in order; the reply is the last one given, a later silent unit keeps it.
  Pieces ran;
  auto one = [&](const std::string& u) -> std::optional<std::string> {
    ran.push_back(u);
    if (u.back() == '?') return "re " + u;
    return std::nullopt;
  };
  EXPECT_EQ(sim::scpi::run_message("A?; B? ;C", one), std::string("re B?"));
  EXPECT_EQ(ran, (Pieces{"A?", "B?", "C"}));
  // Empty units are skipped, and the silent "C" leaves no reply.
  EXPECT_EQ(sim::scpi::run_message(" ; C", one), std::nullopt);

  std::vector<std::string> queue = {"-113,\"Undefined header\"", "-222,\"Data out of range\""};
  // next_error removes the oldest entry and gives "+0,\"No error\"" once the queue is empty.
  EXPECT_EQ(sim::scpi::next_error(queue), "-113,\"Undefined header\"");
  EXPECT_EQ(sim::scpi::next_error(queue), "-222,\"Data out of range\"");
  EXPECT_EQ(sim::scpi::next_error(queue), "+0,\"No error\"");
  EXPECT_TRUE(queue.empty());
}
