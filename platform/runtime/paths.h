#pragma once
// Windows paths of the station (drive letters, the \\server\share network share) mapped to
// host paths. Settings (environment variables):
//   RF_STATION_ROOT      base of the defaults below; default $XDG_DATA_HOME/rf-station
//                        (~/.local/share/rf-station)
//   RF_STATION_DRIVE_C   host directory of drive C: (any letter); default $RF_STATION_ROOT/drive_c
//   RF_STATION_UNC_ROOT  host directory holding \\server\share as server/share;
//                        default $RF_STATION_ROOT/unc
// Backslashes become slashes. A host path (starting with '/') or a relative path keeps its
// place. Components that exist are matched without regard to case, as Windows does. In a station
// path ".." steps back a component and stops at the drive's root or the share's root, as on
// Windows ("C:\..\etc" is "C:\etc", "\\server\share\.." is "\\server\share"), so no
// station path reaches outside its drive's or share's host directory.
#include <string>
#include <string_view>

namespace platform {

std::string host_path(std::string_view path);

// The settings as they stand now (read on every call, so tests may change them).
std::string station_root();
std::string drive_root(char letter);
std::string unc_root();

}  // namespace platform
