#pragma once
// The simulated R7650 signal generator. It takes the bytes a host writes to one of its ports
// (serial, LAN socket, GPIB) and produces the replies, each ending in a line feed:
//   register protocol  "w R,V" and "r R" (decimal or "#h" hexadecimal numbers; blanks allowed
//                      after the comma); registers 0 (control), 6 (VVA), 7 (step attenuators),
//                      11 (serial number); EEPROM words at 0x82000000 + byte offset
//   SCPI               *IDN? *RST *OPC? *CLS, FREQ, POW, OUTP:STAT, SYST:COMM:GTL,
//                      SYST:COMM:ETH:ADDR|NETMASK|GATEWAY|PORT|DHCP, FREQ:MODE|START|STOP|STEP,
//                      SWEEP:DWELL, TRIG:SOUR, INIT, SYST:ERR? ; "A<number>" is accepted and ignored
// Its RF port follows the physical model; with calibration enable off, FREQ and POW set the VVA
// and the step attenuators from the EEPROM table as the unit's firmware does.
// Thread-safe: a bridge thread may feed it while the bench reads its output.
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "r7650_model.h"
#include "r7650_params.h"
#include "rf_signal.h"

namespace sim::r7650 {

enum class Port { serial = 0, lan = 1, gpib = 2 };

// Register 0 bits.
constexpr int kRegRfOn = 1;
constexpr int kRegEepromWrite = 2;
constexpr int kRegRemote = 4;
constexpr int kRegCalEnable = 8;

// Output drift after a table has been written to the EEPROM.
enum class Drift {
  none,
  once,         // one step after the first write session: a recalibration fixes it
  every_write,  // a step after every write session: the unit cannot hold a calibration
};

// A fault that strikes at the N-th time (from 1) the unit is sent one kind of line, and lasts.
struct FaultAt {
  enum class Event { none, line, eeprom, vva, read, freq, pow, opc };
  Event event = Event::none;  // line: any line; eeprom: an EEPROM word write; vva: a register-6
                              // write; read: a register or EEPROM read ("r ..."); freq, pow: a
                              // FREQ or POW setting; opc: an *OPC? query
  long n = 0;
};

struct UnitConfig {
  ModelParams model;
  int serial_number = 10234;
  std::string firmware = "2.3.1";
  std::vector<BandRow> band_plan;        // the firmware's EEPROM grid; empty: the default plan
  int eeprom_rows = 1024;                // 128 KiB
  std::uint16_t eeprom_fill = 0xFFFF;    // erased content
  std::string eeprom_file;               // a dump to start from (load_eeprom); empty: erased
  std::string dump_file;                 // written after every EEPROM write session and at the end
  bool silent = false;                   // fault injection: no reply ever leaves the unit
  FaultAt unplug;                        // the serial line is gone from then on (a USB adapter
                                         // pulled): that line and every write after it fail
  FaultAt mute;                          // the unit answers nothing from that line on
  FaultAt late;                          // once: the next reply from that line on (its own, when
                                         // it is a query) comes late, after the host's read of
                                         // it has timed out: when the host writes its next line,
                                         // ahead of that line's own reply
  Drift drift = Drift::none;
  double drift_db = -1.5;                // output change per drift step
  int gpib_address = 5;
  std::string eth_address = "192.168.0.200";
  std::string eth_netmask = "255.255.255.0";
  std::string eth_gateway = "192.168.0.1";
  std::string eth_port = "50000";
  bool eth_dhcp = false;
  std::size_t transcript_limit = 200000; // received messages kept per port (oldest dropped)
};

// Sets one option from a bench file ("seed", "serial_number", "silent", "drift", "drift_db",
// "cannot_hold_calibration", "psat_dbm", ...; "unplug", "mute" and "late" take EVENT:N, e.g.
// "unplug=eeprom:100" for a serial line that fails at the 100th EEPROM word, "late=opc:3" for
// a third "*OPC?" answered after the host gave up on it). False and a
// message for an unknown key or a bad value; the configuration is then unchanged.
bool apply_option(UnitConfig& cfg, std::string_view key, std::string_view value, std::string* error);

class Unit : public sim::SignalSource {
 public:
  explicit Unit(UnitConfig cfg = {});
  ~Unit() override;
  Unit(const Unit&) = delete;
  Unit& operator=(const Unit&) = delete;

  // Host side: bytes written to a port. A line ends at a line feed (a carriage return before it
  // is dropped). end_message ends a pending line without one (GPIB END, a socket message).
  void write(std::string_view bytes, Port port = Port::serial);
  void end_message(Port port);
  // Reply bytes waiting on a port; read takes up to max of them, read_line stops after a line feed.
  std::size_t pending(Port port = Port::serial) const;
  std::string peek(Port port = Port::serial) const;  // the waiting reply bytes, left in place
  std::string read(std::size_t max, Port port = Port::serial);
  std::string read_line(std::size_t max, Port port = Port::serial);
  // Device clear of one port: its unfinished input and unread replies are dropped.
  void clear(Port port);
  // The rear-panel trigger input (a rising edge starts an armed sweep on external trigger).
  void set_trigger_input(bool high);

  // The RF port.
  sim::RfSignal signal() const override;

  // Fault injection and inspection.
  void set_silent(bool silent);
  bool unplugged() const;  // the serial line has gone (the unplug fault struck)
  bool muted() const;      // the mute fault struck
  bool answered_late() const;  // the late fault's reply has gone out
  int reg(int number) const;
  std::uint16_t eeprom_word(std::uint32_t byte_offset) const;
  void set_eeprom_word(std::uint32_t byte_offset, std::uint16_t word);  // bypasses the protection
  int eeprom_bytes() const;
  double freq_mhz() const;
  double power_setpoint_dbm() const;
  double drift_offset_db() const;
  int write_sessions() const;
  // The VVA code and step bits driving the hardware now (the table's in user mode).
  int vva_code() const;
  int step_bits() const;
  const Model& model() const { return model_; }
  const UnitConfig& config() const { return cfg_; }
  const std::vector<BandRow>& band_plan() const { return plan_; }

  // Every write() call as received, per port (one entry per host write).
  std::vector<std::string> transcript(Port port = Port::serial) const;
  void clear_transcript();
  // SCPI error queue entries not yet read ("-113,\"Undefined header\"", ...).
  std::vector<std::string> errors() const;

  // The EEPROM as text: every row holding anything but the erased word, 64 words in hex each.
  std::string eeprom_text() const;
  bool dump_eeprom(const std::string& path, std::string* error = nullptr) const;
  bool load_eeprom(const std::string& path, std::string* error = nullptr);
  bool load_eeprom_text(std::string_view text, std::string* error = nullptr);

  // The table word the firmware uses for a frequency and a level (user mode).
  std::uint16_t table_word(double f_mhz, int level) const;
  // The EEPROM row the firmware reads for a frequency.
  int table_row(double f_mhz) const;

 private:
  struct PortState {
    std::string input;
    bool overflow = false;  // the current line grew too long: dropped up to its end
    std::string output;
    std::string held;  // the late reply (and any after it), until the host's next line
    std::deque<std::string> transcript;
  };
  struct Settings {  // what the hardware is set to
    int code;
    int bits;
  };

  void line(std::string_view text, Port port);
  void register_command(std::string_view text, Port port);
  void scpi_message(std::string_view text, Port port);
  void scpi_command(const std::vector<std::string>& header, bool query, std::string_view arg, Port port);
  void reply(Port port, const std::string& text);
  void error(int code, const char* text);
  void write_register(int number, long long value);
  void apply_table();
  Settings settings_now() const;
  Settings table_settings(double f_mhz, double power_dbm) const;
  double current_freq() const;
  void reset();
  std::string eeprom_text_locked() const;

  UnitConfig cfg_;
  Model model_;
  std::vector<BandRow> plan_;
  mutable std::mutex m_;
  PortState ports_[3];
  std::map<int, long long> regs_;
  std::vector<std::uint16_t> eeprom_;
  std::deque<std::string> errors_;

  // SCPI state
  double cw_mhz_ = 1000.0;
  double power_dbm_ = 0.0;
  bool sweep_mode_ = false;
  double sweep_start_mhz_ = 1000.0, sweep_stop_mhz_ = 2000.0, sweep_step_mhz_ = 100.0, dwell_s_ = 0.01;
  enum class Trig { immediate, external, bus } trig_source_ = Trig::immediate;
  bool armed_ = false, sweeping_ = false;
  double sweep_t0_ = 0.0;
  bool trigger_level_ = false;
  std::string eth_[4];  // address, netmask, gateway, port
  bool dhcp_ = false;

  // Faults that strike at a line
  long unplug_seen_ = 0, mute_seen_ = 0, late_seen_ = 0;
  bool unplugged_ = false, muted_ = false;
  bool late_due_ = false;       // the next reply is held
  bool answered_late_ = false;  // the held reply has gone out

  // EEPROM write sessions and drift
  bool session_words_ = false;
  int sessions_ = 0;
  double drift_ = 0.0;
};

}  // namespace sim::r7650
