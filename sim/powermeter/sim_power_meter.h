#pragma once
// A simulated power meter of any of the eight families. The host side writes command messages
// and takes replies (each reply ends with the family's terminator); the bench side wires each
// channel's sensor to a signal source through a path. A reading is the power at the sensor at
// the correction frequency, corrected by the meter's cal factor, with a little seeded noise.
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "rf_signal.h"
#include "pm_command.h"
#include "pm_families.h"
#include "pm_sensors.h"
#include "scpi_core.h"

namespace sim::powermeter {

constexpr int kMaxChannels = 4;

// Where a channel's sensor is connected.
enum class Routing {
  automatic,  // the operator follows the procedures: on the meter's reference port while the
              // meter zeroes or calibrates or its reference output is on, else on the bench input
  input,      // always on the bench input
  reference,  // always on the reference port
};

struct MeterConfig {
  std::string model = "E4418B";  // a key of meter_models()
  int address = 13;              // GPIB primary address
  std::array<std::string, kMaxChannels> sensors{"E9300A", "", "", ""};  // "" : none
  std::uint64_t seed = 1;
  // Channels whose every reading is SCPI's not-a-number 9.91E+37 (in the family's reading form),
  // as a meter answers for a measurement it could not make.
  std::array<bool, kMaxChannels> not_a_number{};
};

// The meter of the default station: an E4418B at address 13 with an E9300A on channel 1.
MeterConfig default_station_meter();
// Bench options "model=E4419B address=14 sensor1=E9300A sensor2=8481A seed=3 nan2=on", separated
// by blanks, commas or semicolons; sensorN=none removes a sensor; nanN=on|off. False with a
// message on a bad one.
bool parse_meter_options(std::string_view text, MeterConfig& cfg, std::string* error);

struct Exchange {
  double time_s;
  std::string command;               // as written, without line ends
  std::optional<std::string> reply;  // without terminator; none when nothing was queued
};

struct DamageEvent {
  double time_s;
  int channel;
  std::string sensor;
  double power_dbm;
  double limit_dbm;
};

struct CalTable {
  std::vector<double> freqs_hz;
  std::vector<double> gains_pct;  // the reference cal factor first, then one per frequency
};

struct MeterError {
  int code;
  std::string text;
};

class PowerMeter {
 public:
  // Throws std::invalid_argument for an unknown model or sensor.
  explicit PowerMeter(const MeterConfig& cfg);
  PowerMeter(const PowerMeter&) = delete;
  PowerMeter& operator=(const PowerMeter&) = delete;
  // The same without exceptions: nullptr and a message.
  static std::unique_ptr<PowerMeter> create(const MeterConfig& cfg, std::string* error);

  const MeterModel& model() const { return *model_; }
  const Family& family() const { return *family_; }
  int type() const { return family_->type; }
  int address() const { return address_; }
  int channels() const { return model_->channels; }

  // Host side. A message may hold several commands separated by semicolons.
  void write(std::string_view message);
  bool reply_pending() const { return !output_.empty(); }
  // Virtual time at which the next reply is ready (busy meters answer late).
  double reply_ready_at() const;
  // The next whole reply with its terminator; empty when none is queued.
  std::string take_reply();
  // Waits on the clock up to timeout_s for the next reply; none on a time-out (time spent).
  std::optional<std::string> read(double timeout_s);
  // Device clear: drops pending replies and ends a running zero or calibration.
  void device_clear();

  // Bench side.
  void connect(int channel, const SignalSource* source, const SignalPath* path = nullptr);
  void set_routing(int channel, Routing r);
  bool insert_sensor(int channel, std::string_view model);  // false: unknown model
  void remove_sensor(int channel);
  const SensorModel* sensor(int channel) const;
  const SignalSource& reference_output() const { return reference_; }
  void set_reference_level(double dbm) { ref_level_dbm_ = dbm; }
  // An unzeroed offset (W) and an uncalibrated gain error (dB); zero and cal remove them.
  void set_sensor_errors(int channel, double zero_offset_w, double gain_error_db);
  void set_noise(double gain_sigma) { gain_sigma_ = gain_sigma; }
  // Every reading of the channel SCPI's not-a-number (MeterConfig::not_a_number).
  void set_not_a_number(int channel, bool on);
  void external_trigger();
  // Records a damage event for every sensor driven above its maximum now.
  void check_inputs();

  // Observation.
  // The latest exchanges, kTranscriptEntries at most (the oldest dropped).
  const std::deque<Exchange>& transcript() const { return transcript_; }
  std::vector<std::string> commands() const;
  void clear_transcript() { transcript_.clear(); }
  const std::vector<DamageEvent>& damage_events() const { return damage_; }
  // Commands whose header the meter does not know (SCPI families: as the SCPI core saw them).
  std::vector<std::string> unknown_commands() const;
  std::vector<MeterError> error_queue() const;
  int esr() const { return scpi_ ? scpi_->esr() : esr_; }
  bool reference_on() const { return ref_on_; }
  double correction_freq_mhz(int channel) const;
  bool continuous(int channel) const;
  std::string setting(std::string_view key, int channel = 1) const;
  const CalTable* table(std::string_view name) const;
  std::string channel_table(int channel) const;
  bool channel_table_on(int channel) const;
  bool zeroed(int channel) const;
  bool calibrated(int channel) const;
  std::vector<double> buffer(int channel) const;
  // Power at the sensor now, in dBm (-inf without signal), and where the sensor is.
  double sensor_power_dbm(int channel) const;

 private:
  struct Channel {
    const SensorModel* sensor = nullptr;
    const SignalSource* source = nullptr;
    const SignalPath* path = nullptr;
    Routing routing = Routing::automatic;
    double freq_hz = 50e6;
    bool cont = true;
    bool armed = false;
    bool watts = false;
    std::string cset;
    bool cset_on = false;
    double zero_offset_w = 0.0;  // the sensor's drift (bench)
    double gain_error_db = 0.0;  // the sensor's gain error (bench)
    double zero_w = 0.0;         // the offset the meter took at its last zero
    double cal_gain_db = 0.0;    // the correction the meter took at its last cal
    bool zeroed = false;
    bool calibrated = false;
    bool overloaded = false;
    std::optional<double> last_w;  // the last measurement, W
    int buffer_size = 0;
    bool buffer_on = false;
    std::vector<double> buffer;    // filled by a trigger, in dBm (or W)
    int display_sensor = 0;        // 2438: the sensor (1 = A) a display channel shows
  };

  class Reference : public SignalSource {
   public:
    explicit Reference(const PowerMeter& m) : m_(m) {}
    RfSignal signal() const override { return {50.0, m_.ref_level_dbm_, m_.ref_on_}; }

   private:
    const PowerMeter& m_;
  };

  enum class Where { input, reference };
  struct Incident {
    double w = 0.0;
    double freq_mhz = 0.0;
  };

  // A command of the family; call: the SCPI core's view of it (SCPI families).
  std::optional<std::string> execute(const Rule& rule, const Match& m, sim::scpi::Call* call = nullptr);
  std::optional<std::string> scpi_command(const Rule& rule, sim::scpi::Call& c);
  std::optional<std::string> scpi_setting(std::string_view key, sim::scpi::Call& c);
  std::optional<std::string> state_of(std::string_view key, int ch);
  void define_scpi_grammar();
  void reset();
  void push_error(int code, std::string_view text);
  void command_error(std::string_view cmd);
  bool valid_channel(int ch);
  Channel& chan(int ch) { return ch_[static_cast<std::size_t>(ch - 1)]; }
  const Channel& chan(int ch) const { return ch_[static_cast<std::size_t>(ch - 1)]; }
  Where where(int ch, bool procedure) const;
  // Power arriving at the sensor; during a procedure the sensor may sit on the reference port,
  // and a calibration switches the reference on by itself.
  Incident incident(int ch, bool procedure, bool ref_forced = false) const;
  double response_w(int ch, const Incident& in) const;  // what the meter makes of it, no noise
  void do_zero(int ch);
  bool do_cal(int ch);
  double measure_w(int ch);                         // one reading in W with noise
  std::string format_reading(int ch, double w) const;
  std::optional<std::string> missing_sensor();
  std::optional<std::string> reading_reply(int ch, bool fresh);
  double correction_pct(int ch) const;
  void note_power(int ch, double w);
  void take_time(double seconds);
  void trigger();
  double ready_time() const;

  const MeterModel* model_;
  const Family* family_;
  int address_;
  std::array<Channel, kMaxChannels> ch_{};
  Reference reference_{*this};
  double ref_level_dbm_ = 0.0;
  bool ref_on_ = false;
  double gain_sigma_ = 0.0015;
  std::array<bool, kMaxChannels> not_a_number_{};
  std::mt19937_64 rng_;
  std::normal_distribution<double> normal_{0.0, 1.0};
  std::map<std::pair<std::string, int>, std::string> settings_;
  std::map<std::string, CalTable> tables_;
  std::string edit_table_;
  std::deque<MeterError> errors_;
  int esr_ = 0;
  double busy_until_ = 0.0;
  std::string trig_source_ = "IMM";
  int selected_ = 1;  // 8652: the channel TR2 and TR3 read
  struct Pending {
    std::string text;
    double ready_at;
  };
  std::deque<Pending> output_;
  static constexpr std::size_t kTranscriptEntries = 4096;
  std::deque<Exchange> transcript_;
  std::vector<DamageEvent> damage_;
  std::vector<std::string> unknown_;
  std::unique_ptr<sim::scpi::Interpreter> scpi_;  // SCPI families
};

}  // namespace sim::powermeter
