/*
 * Locates station-wide files under a share directory, reads directory settings and the test-system
 * identity from inifiles there, and writes a yield record. station_share_dir and station_file
 * build every path, with environment overrides taking precedence. The directory look-ups all go
 * through look_up, which reads the whole file, copies one value into the caller's static buffer,
 * and shows popups on failure. gettestsysid picks its section by the host name from gethostname.
 * SaveYield takes its target path from the test-data parameter file and writes a fresh record
 * section stamped with the current time.
 */
#include "genutil_station.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>

#include <unistd.h>

#include "c_locale.h"
#include "clock.h"
#include "genutil_popups.h"
#include "inifile.h"
#include "paths.h"
#include "userint.h"
#include "utility.h"

namespace {

constexpr std::size_t kValueRoom = 256;  // 255 characters and the terminator
// Room for an identity value as read, before it is cut to kIdLength.
constexpr std::size_t kIdReadRoom = 19;
constexpr std::size_t kIdLength = 10;
constexpr std::size_t kHostLength = 12;

struct IniDeleter {
  // The inifile object is disposed whenever its handle leaves scope, including on every early
  // return.
  void operator()(IniObject* p) const { Ini_Dispose(p); }
};
using Ini = std::unique_ptr<IniObject, IniDeleter>;

// The text of an inifile result: general errors -998..-1, user-interface errors -1000 and below.
const char* ini_error_text(int code) {
  // -999 falls through to "Unknown error"; 0 is the look-up result for a missing section or tag.
  if (code <= -1000) return GetUILErrorString(code);
  if (code <= -1 && code >= -998) return GetGeneralErrorString(code);
  if (code == 0) return "Section or tag not found";
  return "Unknown error";
}

// One look-up: file, section and tag, the operation's message label and its static text.
char* look_up(const char* label, const char* relative, const char* section, const char* tag,
              char (&result)[kValueRoom]) {
  std::string path = station_file(relative);
  Ini ini(Ini_New(1));
  int err = Ini_ReadFromFile(ini.get(), path.c_str());
  // Both the unreadable path and the inifile error text are shown before NULL is returned.
  if (err < 0) {
    genutil::error_popup(StrPrintfC("%s: Could not read file '%s' \n", label, path.c_str()));
    genutil::error_popup(StrPrintfC("%s: Error string = '%s' \n", label, ini_error_text(err)));
    return nullptr;
  }
  int found = Ini_GetStringIntoBuffer(ini.get(), section, tag, result, sizeof result);
  // A result of 0 or below means no value was found.
  if (found <= 0) {
    genutil::error_popup(StrPrintfC("%s: Could not find tag/value pair\n", label));
    genutil::error_popup(StrPrintfC("%s: Error string = '%s' \n", label, ini_error_text(found)));
    return nullptr;
  }
  // The pointer is the caller's static buffer, so each Find function keeps its own text, which
  // only its own next call overwrites.
  return result;
}

// "Mon Jan  1 00:00:00 2024\n", as asctime forms it, from the station clock.
std::string asctime_now() {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = std::chrono::system_clock::to_time_t(platform::clock::wall_now());
  std::tm tm{};
  localtime_r(&t, &tm);
  // Reducing the weekday and month modulo 7 and 12 keeps the table indices in range; %3d pads the
  // day to three places as asctime does.
  return StrPrintfC("%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", days[(tm.tm_wday % 7 + 7) % 7],
                    months[(tm.tm_mon % 12 + 12) % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                    1900 + tm.tm_year);
}

// The module's message text (the yield file's failures).
std::string message_text;

}  // namespace

std::string station_share_dir() {
  const char* v = std::getenv("RF_STATION_SHARE");
  // An empty variable counts as unset.
  return (v && *v) ? std::string(v) : std::string(kDefaultStationShare);
}

std::string enr_folder_dir() {
  const char* v = std::getenv("RF_STATION_ENR_DIR");
  std::string dir = (v && *v) ? std::string(v) : station_file(kEnrFolder);
  // A backslash is added only when neither separator ends the directory, so callers can append a
  // file name directly.
  if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
  return dir;
}

std::string station_file(const char* relative) { return station_share_dir() + (relative ? relative : ""); }

bool station_file_exists(const char* relative) {
  std::error_code ec;
  // The error_code form turns failures into false rather than an exception, and a directory also
  // gives false.
  return std::filesystem::is_regular_file(platform::host_path(station_file(relative)), ec);
}

char* FindLimitFileDirectory() {
  static char text[kValueRoom];
  return look_up("FindLimitFileDirectory", kLimitsDirFile, "Inifiledirectory", "Directory", text);
}

char* FindDeviceFileDirectory(const char* section) {
  static char text[kValueRoom];
  // Device directories come from the same file as the limit directory, under the caller's section.
  return look_up("FindDeviceFileDirectory", kLimitsDirFile, section, "Directory", text);
}

char* FindSetupFileDirectory(const char* section) {
  static char text[kValueRoom];
  return look_up("FindSetupFileDirectory", kSetupsDirFile, section, "Directory", text);
}

char* FindDataFileDirectory(const char* section) {
  static char text[kValueRoom];
  return look_up("FindDataFileDirectory", kTestDataDirFile, section, "Directory", text);
}

char* Get_String_From_Load_Data_Parm_File(const char* section, const char* tag) {
  static char text[kValueRoom];
  // Reads the same file as FindDataFileDirectory but with its own buffer and any tag.
  return look_up("GetINIString", kTestDataDirFile, section, tag, text);
}

char* gethostname() {
  static char name[kHostLength + 1];
  const char* v = std::getenv("COMPUTERNAME");
  // COMPUTERNAME is tried before HOST.
  if (!v) v = std::getenv("HOST");
  if (v) {
    platform::copy_text(name, sizeof name, v);
    return name;
  }
  // Windows always sets COMPUTERNAME; a Linux station usually sets neither: the system's name.
  char system[256] = {};
  // One byte is held back and the array starts zeroed, so a name cut at the buffer's end keeps its
  // terminator; a failed call gives an empty name.
  if (::gethostname(system, sizeof system - 1) != 0) system[0] = '\0';
  // The static buffer has room for 12 characters of the host name.
  platform::copy_text(name, sizeof name, system);
  return name;
}

char* gettestsysid() {
  static char id[kIdLength + 1];
  std::string path = station_file(kTestSystemIdFile);
  Ini ini(Ini_New(1));
  // The file is read before the host name is checked, so a missing file is reported first.
  if (Ini_ReadFromFile(ini.get(), path.c_str()) < 0) {
    genutil::error_popup(StrPrintfC("gettestsysid: Could not read file '%s' \n", path.c_str()));
    return nullptr;
  }
  std::string host = gethostname();
  if (host.empty()) {
    genutil::error_popup("gettestsysid: test controller does not have a system name\n");
    return nullptr;
  }
  char value[kIdReadRoom];
  // The station's section is named after its host name and holds its Id.
  if (Ini_GetStringIntoBuffer(ini.get(), host.c_str(), "Id", value, sizeof value) <= 0) {
    genutil::error_popup(StrPrintfC("gettestsysid: test controller is not registered in '%s'\n", path.c_str()));
    genutil::error_popup(StrPrintfC("gettestsysid: looking for %s, database returned with '%s'", host.c_str(), value));
    return nullptr;
  }
  // The value read, up to 18 characters, goes into the 11-byte static id.
  platform::copy_text(id, sizeof id, value);
  return id;
}

void SaveYield(const char* partNumber, const char* batch, const char* tester, int tested, int totalYield,
               int rollingYield) {
  const char* found = Get_String_From_Load_Data_Parm_File("Yield_Log", "Pathname");
  // Without a configured yield pathname, look_up has already shown its popups and nothing is
  // written.
  if (!found) return;
  std::string path = found;

  // message_text is module state shared across calls; it is set before the puts so the popup below
  // has a message.
  message_text = "Error Saving Yield Ini File.";
  Ini ini(Ini_New(1));
  std::string when = asctime_now();
  const char* const section = "Remote Yield";
  // The && chain stops at the first put that does not return 0, and a null inifile object fails
  // before any put.
  bool ok = ini && Ini_PutString(ini.get(), section, "PN", partNumber) == 0 &&
            Ini_PutString(ini.get(), section, "Lot", batch) == 0 &&
            Ini_PutString(ini.get(), section, "Tester", tester) == 0 &&
            Ini_PutString(ini.get(), section, "Date/Time", when.c_str()) == 0 &&
            Ini_PutInt(ini.get(), section, "Tested", tested) == 0 &&
            Ini_PutInt(ini.get(), section, "Total Yield", totalYield) == 0 &&
            Ini_PutInt(ini.get(), section, "Rolling Yield", rollingYield) == 0;
  if (!ok) {
    genutil::error_popup(message_text);
    return;
  }
  // The object holds only the Remote Yield section built above.
  int err = Ini_WriteToFile(ini.get(), path.c_str());
  if (err < 0) {
    message_text = StrPrintfC("SaveRemoteYield: Error saving '%s', error code = %d\n", path.c_str(), err);
    genutil::error_popup(message_text);
  }
}
