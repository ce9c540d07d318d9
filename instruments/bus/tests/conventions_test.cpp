// The shared driver helpers: message forms, identification and the record layout.
#include <gtest/gtest.h>

#include <memory>

#include "bench.h"
#include "instrument.h"
#include "instrument_steps.h"
#include "ui_testing.h"
#include "userint.h"
#include "visa_map.h"

namespace {

// Second line shared by every "model" form of the unknown-model text; the rows and the captured
// output append it after the form's first line.
const std::string kUpdate = "and must be updated to enable use in the test stand\n";

// The standard output less the headless popup lines.
std::string without_popup_lines(const std::string& out) {
  // Builds one line at a time and keeps it only when it starts with neither prefix, so the
  // headless UI's echo of popups and answers drops out while the lines the drivers print
  // themselves stay.
  std::string kept, line;
  for (char c : out) {
    line += c;
    if (c != '\n') continue;
    if (line.rfind("popup: ", 0) != 0 && line.rfind("answer: ", 0) != 0) kept += line;
    line.clear();
  }
  // A last piece with no line feed is still kept, so output that does not end in '\n' is not lost.
  return kept + line;
}

// Each form is pinned to its exact text for the same address, 16. Only label_address prints the
// address. The forms that print "X::" or "SetSPA::" append a colon after a label that already ends
// in one, while the other label forms use the label as given.
TEST(Conventions, UnknownModelForms) {
  struct Row {
    UnknownModelForm form;
    const char* name;
    std::string text;
  } rows[] = {
      {UnknownModelForm::model_update, "GetPowerMeterHandle",
       std::string("GetPowerMeterHandle: Software cannot talk to this model instrument\n") + kUpdate},
      {UnknownModelForm::instrument, "CloseDmmHandle", "CloseDmmHandle: Software cannot talk to this instrument\n"},
      {UnknownModelForm::label_model_update, "MeasurePM:",
       std::string("MeasurePM: Software cannot talk to this model instrument\n") + kUpdate},
      {UnknownModelForm::label_libgpib, "SetSPA:",
       std::string("SetSPA:: libgpib cannot talk to this model instrument\n") + kUpdate},
      {UnknownModelForm::label_libgpib_software, "SetSPA:",
       std::string("SetSPA: libgpib software cannot talk to this model instrument\n") + kUpdate},
      {UnknownModelForm::label_colon_instrument, "X:", "X:: Software cannot talk to this instrument\n"},
      {UnknownModelForm::label_instrument, "X:", "X: Software cannot talk to this instrument\n"},
      {UnknownModelForm::label_address, "InitVna:", "InitVna:: Software cannot talk to the instrument at address '16'\n"},
  };
  for (const Row& r : rows) EXPECT_EQ(UnknownModelText(r.form, r.name, 16), r.text);
}

// Three messages are printed but only two popups are logged. The RefuseModel call, with its last
// two arguments zero, prints its line and returns 0 without a logged popup.
TEST(Conventions, PopupsArePrintedWithDebugOn) {
  platform::ui::testing::reset();
  // debug is a global; it is set back to 0 right after the capture so later tests print nothing.
  debug = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(UnknownModel(UnknownModelForm::model_update, "GetPowerMeterHandle"), -1);
  EXPECT_EQ(RefuseModel(UnknownModelForm::label_instrument, "Zap:", 0, 0), 0);
  EXPECT_EQ(IdnQueryError("HPE4418"), -1);
  // With the UI's own popup lines removed, what is left is only the text the helpers print because
  // debug is on, in call order.
  std::string out = without_popup_lines(testing::internal::GetCapturedStdout());
  debug = 0;
  std::string idn_text =
      "HPE4418 did not respond with an expected reply\nto the IDN? query.  Unable to determine the\n"
      "fmin,fmax,pmin,pmax of this instrument.\n";
  EXPECT_EQ(out, std::string("GetPowerMeterHandle: Software cannot talk to this model instrument\n") + kUpdate +
                     "Zap: Software cannot talk to this instrument\n" + idn_text);
  auto log = platform::ui::popup_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].title, "Error");
  // The title of the IDN error is built from the name passed in, followed by the quoted query.
  EXPECT_EQ(log[1].title, "HPE4418 'IDN?' Query Error");
  EXPECT_EQ(log[1].text, idn_text);
}

// The model is the text between the first and second commas, taken verbatim with leading blanks
// and trailing line ends. A reply with one comma yields the rest of the line ("X,Y" gives "Y"). No
// comma, or an empty first or second field, yields "".
TEST(Conventions, ModelFieldIsTheSecondCommaSeparatedField) {
  struct Row {
    const char* reply;
    const char* model;
  } rows[] = {
      {"Agilent Technologies,E4418B,GB123,A1.01", "E4418B"},
      {"HEWLETT-PACKARD, 8648C,3847A,B.04", " 8648C"},
      {"X,Y", "Y"},
      {"X,Y\n   ", "Y\n   "},
      {"no commas at all", ""},
      {",E4418B,x", ""},
      {"X,,Z", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(IdnModelField(r.reply), r.model) << r.reply;
}

// The drivers compare and print model fields trimmed this way, so a tab or line end inside a
// field reads as a blank and a NUL ends it.
TEST(Conventions, TrimmedMakesControlCharactersBlanks) {
  struct Row {
    std::string text;
    const char* trimmed;
  } rows[] = {
      {" 8648C", "8648C"},
      {"\t 8753D \r\n", "8753D"},
      {"MODEL\t7001", "MODEL 7001"},
      {std::string("E44\0" "18B ", 8), "E44"},
      {" \r\n\t ", ""},
      {"", ""},
  };
  // The row's string is built with an explicit length of 8, so the NUL really sits inside it;
  // trimmed stops there and "E44\0" "18B " becomes "E44".
  for (const Row& r : rows) EXPECT_EQ(bus::trimmed(r.text), r.trimmed) << r.text;
}

// Answers every command with the same reply, whatever was sent, so the test sets reply before each
// query.
class Idn : public sim::LineInstrument {
 public:
  std::string reply;
  Idn() : LineInstrument("idn") {}
  // Returning a value means the line instrument answers; the command text is ignored.
  std::optional<std::string> command(const std::string&) override { return reply; }
};

// QueryIdn leaves the raw reply in the global buf and the model field in the global model_string,
// both read back below.
TEST(Conventions, QueryIdnFillsBufAndModelString) {
  // Shared globals (popup log, bench, VISA sessions, rscr_handle) are reset first and restored at
  // the end, so neither this test nor the next sees the other's state.
  platform::ui::testing::reset();
  sim::bench().reset();
  platform::visa::reset_sessions();
  rscr_handle = -1;
  auto idn = std::make_shared<Idn>();
  sim::bench().attach("idn", idn);
  // The map text routes GPIB address 13 to the bench instrument attached as "idn".
  ASSERT_TRUE(platform::visa::use_map_text("GPIB::13 = sim:idn\n", "c.map"));
  // Rec joins InstrumentHead and InstrumentIoBlock, the parts OpenInstrument reads, and adds a
  // field after them the way a driver record does.
  struct Rec : InstrumentHead, InstrumentIoBlock {
    double fmin;
  } rec{};
  rec.address = 13;
  rec.ioType = IO_TYPE_GPIB;
  ASSERT_EQ(OpenInstrument(&rec), 0);
  EXPECT_GT(rec.handle, 0);
  idn->reply = "Agilent Technologies,E4419B,MY1,A2";
  EXPECT_EQ(QueryIdn(rec.handle, "GetPowerMeterInfo:"), 0);
  EXPECT_STREQ(model_string, "E4419B");
  // The reply is 34 characters; buf holds it with a line feed appended, so the first 35 bytes are
  // compared.
  EXPECT_EQ(std::string(buf, 35), "Agilent Technologies,E4419B,MY1,A2\n");
  // A reply without the field leaves no stale model behind.
  idn->reply = "garbage";
  // "garbage" has no comma, so the model field is empty and model_string is cleared rather than
  // keeping "E4419B" from the first query.
  EXPECT_EQ(QueryIdn(rec.handle, "GetPowerMeterInfo:"), 0);
  EXPECT_STREQ(model_string, "");
  // Sessions are dropped and the default map reloaded, so later tests do not reach the "idn"
  // route.
  platform::visa::reset_sessions();
  platform::visa::reload();
  rscr_handle = -1;
}

}  // namespace
