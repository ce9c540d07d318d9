#pragma once
// Windows paths of the station (drive letters, the \\server\share network share) mapped to
// host paths. Settings (environment variables):
//   RF_STATION_ROOT      base of the defaults below; default $XDG_DATA_HOME/rf-station
//                        (~/.local/share/rf-station); an XDG_DATA_HOME that is not an absolute
//                        path is ignored, as the XDG rule says; ~ is HOME, or, when HOME is not
//                        set, empty or not absolute, the home directory the password database
//                        gives the user. With none of them there is no default: a station path
//                        that needs it maps to "" (which names no file, so every opener refuses
//                        it) and the first one says why on standard error, never a folder that
//                        other users could write to.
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
std::string station_root();  // "" when there is none (see above)
// Why there is no station root ("" when there is one): for messages.
std::string station_root_refusal();
std::string drive_root(char letter);
std::string unc_root();

}  // namespace platform
