#pragma once
// A simulated network analyzer of any model of vna_models(): it speaks its family's language
// (PNA or R&S SCPI, the 8510's or the 8720/8753's mnemonics), runs its sweep (linear, log, CW,
// power, segment or list) over the simulated DUT on its ports, sends the measured data in its
// family's block form and byte order, and keeps what a station saves and restores: its learn
// string, calibration arrays and calibration kit (returned byte for byte), and on the PNA the
// state files of its own disk.
//
// Kinds registered by register_devices(): "vna" (option model=KEY, default e8364b) and one kind
// per model key ("e8364b", "n5242a", "zvk", "8510c", "8720d", "8753es", ...). Options:
//   dut=amp|thru|open   the two-port measured (default amp)
//   points=N            points of the sweep at power-on (default 201)
//   avg=1, factor=N     averaging on at power-on, with that factor
//   cal=MNEMONIC        an active calibration at power-on ("CALIFUL2", ...), arrays of its own
//   learn=N             the size of the learn string (default 1604 bytes)
//   never=1             a sweep that is triggered never finishes
//   lead=C              every block sent is led by the byte C
//   digit=C             the character after '#' of every block sent is C
//   stray=1             every block sent follows an extra operation-complete reply "1"
//   msb_length=1        "#A" block lengths high byte first, both sent and taken (8510, 8720/8753)
//   block_lf=1          a line feed after every "#A" block sent; without it each block ends its
//                       message at its last byte (END on it, no line feed), as the analyzers send
//                       them
//   short_list=1        the 8753's limit-line list lacks its last line
// Commands the model does not take are kept in unknown_commands(). The SCPI models read their
// commands through the SCPI core (sim/core/scpi_core.h) with their own grammar: every setting
// has its query, the common commands and SYST:ERR? are there, and every command refused is
// among the unknown ones with its error queued.
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bench.h"
#include "scpi_core.h"
#include "stand_in.h"
#include "vna_measure.h"
#include "vna_models.h"
#include "vna_stream.h"

namespace sim::vna {

// How the analyzer sends its data: ASCII, 32-bit floats (SCPI "REAL,32"; FORM2 and FORM5 of the
// mnemonic families) or its internal format (FORM1).
enum class DataForm { ascii, real32, form1, form2, form5 };

struct Calibration {
  std::string type;                 // "" (none), "CALIRESP", "CALIRAI", ... "CALIONE2"
  int points = 0;
  std::vector<std::string> arrays;  // 6 bytes a point each
};

// A PNA measurement: its parameter ("S21", "NF") and measurement class ("" for a standard one).
struct Measurement {
  std::string param;
  std::string klass;
};

struct NoiseSettings {
  int averaging_on = 0, averaging = 0, bandwidth = 0, gain = 0;
};

class SimVna : public sim::Instrument, private CommandStream::Handler {
 public:
  SimVna(const VnaModel& model, const sim::Options& options);

  WriteStatus write(Port port, std::string_view bytes, bool end) override;
  std::optional<Output> read(Port port) override;
  void clear(Port port) override;
  Transcript& transcript() override { return transcript_; }
  std::string name() const override { return model_.key; }
  std::uint64_t max_block(Port port) const override;
  void too_much_data(Port port) override;  // SCPI: -223
  platform::visa::HpOrder hp_lengths() const override {
    return msb_length_ ? platform::visa::HpOrder::high_first : platform::visa::HpOrder::low_first;
  }

  // The analyzer as a test sees it.
  const VnaModel& model() const { return model_; }
  Sweep sweep() const;
  void set_sweep(const Sweep& s);
  Dut dut() const;
  void set_dut(DutKind kind);
  bool averaging() const;
  int averaging_factor() const;
  int sweeps_taken() const;
  bool continuous() const;
  double power_dbm() const;
  bool rf_on() const;
  int if_bandwidth() const;
  DataForm form() const;
  std::string learn_string() const;
  void set_learn_string(std::string bytes);
  Calibration calibration() const;
  // An active calibration of the type over the points, with arrays of its own.
  void set_calibration(const std::string& type, int points);
  std::string cal_kit() const;
  void set_cal_kit(std::string bytes);
  bool user_kit_saved() const;
  std::map<std::string, Measurement> measurements() const;
  std::map<int, std::string> trace_feeds() const;
  std::string display() const;  // "data", "data/memory"
  bool memory_stored() const;
  double marker_hz() const;
  int presets() const;
  int status_clears() const;
  NoiseSettings noise() const;
  std::string path_element(const std::string& element) const;
  std::vector<std::string> disk_files() const;
  bool step_sweep() const;
  std::vector<std::string> unknown_commands() const;
  std::vector<std::string> errors() const;
  void set_never_finish(bool never);
  void set_stray_opc(bool stray);

 private:
  struct Snapshot {
    Sweep sweep;
    bool averaging = false;
    int factor = 1;
    double power = 0.0;
    int if_bw = 1000;
  };

  void on_command(const std::string& text, const std::string* block, bool cut) override;
  void on_message(const std::string& bytes) override;

  // Languages (vna_scpi.cpp, vna_legacy.cpp).
  void define_scpi();
  void scpi(const std::string& text);
  void flush_scpi_replies();
  void legacy(const std::string& text, const std::string* block);
  void legacy_query(const std::string& mnemonic, const std::string& arg);

  void reply(const std::string& text);
  // A block as the analyzer sends it (the faults of the options applied), with or without the
  // line feed that ends the message.
  void send_block(std::string block, bool terminator);
  void error(const std::string& text);
  void unknown(const std::string& text);
  // An error of the 8720/8753's own queue, which OUTPERRO reads (33 "SYNTAX ERROR", ...).
  void native_error(int code, const std::string& message);
  // Runs the sweeps that were triggered; false when they never finish.
  bool complete_sweeps();
  void take_sweeps(int n);
  void preset();
  // The measured values of parameter (0..3) over the sweep; the noise figure for -1.
  std::vector<Cplx> trace(int param) const;
  std::string trace_bytes(int param, bool big_endian, bool magnitude_only) const;
  std::string ascii_trace(int param) const;
  Snapshot snapshot() const;
  void restore(const Snapshot& s);
  std::string encode_learn() const;
  void decode_learn(const std::string& bytes);
  double active_value(const std::string& function) const;

  const VnaModel& model_;
  mutable std::recursive_mutex m_;
  Transcript transcript_;
  CommandStream stream_;
  std::deque<Output> out_;
  std::string message_replies_;
  bool message_answered_ = false;

  Dut dut_;
  Sweep sweep_;
  bool averaging_ = false;
  int factor_ = 1;
  int groups_ = 1;
  bool groups_armed_ = false;
  int pending_sweeps_ = 0;
  int sweeps_ = 0;
  bool continuous_ = true;
  double power_ = 0.0;
  bool rf_on_ = true;
  int if_bw_ = 1000;
  DataForm form_ = DataForm::ascii;
  int learn_size_ = 1604;
  std::string learn_;
  Calibration cal_;
  Calibration pending_cal_;
  std::string kit_;
  std::string kit_name_;
  bool user_kit_saved_ = false;
  bool awaiting_learn_block_ = false;
  std::map<std::string, Measurement> measurements_;
  std::string selected_;
  std::map<int, std::string> feeds_;
  bool window_ = true;
  std::string display_ = "data";
  bool memory_ = false;
  bool marker_on_ = false;
  double marker_hz_ = 1e9;
  int active_param_ = 1;  // legacy: S21
  bool phase_format_ = false;
  std::string active_function_;
  bool editing_list_ = false;
  int edit_segment_ = 0;
  std::vector<Segment> edit_list_;
  int rs_function_ = 1;
  bool rs_magnitude_ = false;
  bool rs_fixed_ = false;
  std::string sweep_mode_8510_ = "RAMP";
  bool step_ = false;
  int presets_ = 0;
  int clears_ = 0;
  NoiseSettings noise_;
  std::map<std::string, std::string> path_;
  std::map<std::string, Snapshot> disk_;
  bool opc_armed_ = false;
  bool never_ = false;
  std::optional<char> lead_;
  std::optional<char> digit_;
  bool stray_ = false;
  bool msb_length_ = false;
  bool block_lf_ = false;
  bool short_list_ = false;
  std::vector<std::string> unknown_;
  std::deque<std::string> errors_;  // every error queued
  std::deque<std::pair<int, std::string>> native_errors_;  // the 8720/8753's, for OUTPERRO
  std::unique_ptr<sim::scpi::Interpreter> scpi_;  // the SCPI languages
  std::optional<std::string> scpi_replies_;        // of the message so far
};

void register_devices();
// The analyzer behind a bench instrument (also behind a FaultyInstrument), or null.
SimVna* sim_vna_of(sim::Instrument* instrument);

// Bytes of a given length that hold every kind of byte a block may carry (NUL, line feed, '#',
// ';', 0xFF), the same for the same seed.
std::string pattern_bytes(std::size_t size, unsigned seed);

}  // namespace sim::vna
