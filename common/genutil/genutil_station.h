#pragma once
// Station initialisation files on the test server's share: directories of limit, device, set-up
// and data files, the station's test-system identity, and the yield file.
//
// Setting: RF_STATION_SHARE holds the share in Windows form, server and share name without a
// trailing backslash (default "\\testserver\station"). Its files are reached on the host through
// platform::host_path, that is below RF_STATION_UNC_ROOT as <server>/<share>/...
// Setting: RF_STATION_ENR_DIR holds the folder of the noise sources' ENR files in Windows form
// (default: the share's "Tables\Enr\" folder), reached on the host through platform::host_path.
//
// Every look-up reads its file afresh. The look-ups return a static text of their own (room for
// 255 characters, a longer value is cut), overwritten by the next call of the same operation;
// they return NULL after showing "Error" popups when the file cannot be read or the section or
// tag is missing.
#include <unistd.h>  // POSIX gethostname(char*, size_t); the station's gethostname() overloads it

#include <string>

// The share when RF_STATION_SHARE is unset or empty.
inline constexpr const char* kDefaultStationShare = "\\\\testserver\\station";

// The ENR folder, relative to the share, when RF_STATION_ENR_DIR is unset or empty.
inline constexpr const char* kEnrFolder = "\\Tables\\Enr\\";

// The station files, relative to the share.
inline constexpr const char* kTestSystemIdFile = "\\Kov_source_code\\include\\test_system_id_database.ini";
inline constexpr const char* kLimitsDirFile = "\\Kov_source_code\\include\\ini_limits_dir.ini";
inline constexpr const char* kSetupsDirFile = "\\Kov_source_code\\include\\ini_setups_dir.ini";
inline constexpr const char* kTestDataDirFile = "\\Kov_source_code\\include\\test_data_dir.ini";

// station_share_dir: the setting as it stands now (read on every call).
std::string station_share_dir();
// enr_folder_dir: the ENR folder setting as it stands now, always ending in a backslash
// (default "\\testserver\station\Tables\Enr\").
std::string enr_folder_dir();
// A station file's path in Windows form: the share followed by the relative path.
std::string station_file(const char* relative);
// Whether the station file exists on the host.
bool station_file_exists(const char* relative);

// [Inifiledirectory] Directory of ini_limits_dir.ini.
char* FindLimitFileDirectory();
// [section] Directory of ini_limits_dir.ini, ini_setups_dir.ini and test_data_dir.ini.
char* FindDeviceFileDirectory(const char* section);
char* FindSetupFileDirectory(const char* section);
char* FindDataFileDirectory(const char* section);
// Any section and tag of test_data_dir.ini.
char* Get_String_From_Load_Data_Parm_File(const char* section, const char* tag);

// The station's test-system identity (at most 10 characters), from the identity database's
// section named by gethostname(), tag "Id"; NULL after popups when it cannot be found.
char* gettestsysid();
// The station computer's name: COMPUTERNAME, else HOST, else empty; at most 12 characters.
// Never NULL.
char* gethostname();

// Replaces the yield file named by test_data_dir.ini [Yield_Log] Pathname with one section,
// "Remote Yield". A failed look-up, put or write is shown in an "Error" popup; nothing is
// returned.
void SaveYield(const char* partNumber, const char* batch, const char* tester, int tested, int totalYield,
               int rollingYield);
