#pragma once
// Initialisation files: sections of "tag = value" items, held in memory, read from and written
// to text files.
//
// File form (read):
//   [Section name]          section header; the name is what lies between '[' and the last ']'
//   tag = value             an item of the section above; blanks around tag and value are dropped
//   tag = "va\"lue\n"       a quoted value: backslash escapes (\\ \" \n \r \t \a \b \f \v \xHH,
//                           octal \ooo) are decoded; an unknown escape is kept as it stands
//   ; comment  # comment    comment lines
// An unquoted value is taken literally (so "C:\limits\new" stays a path). Lines may end in LF
// or CR LF; a leading UTF-8 byte-order mark is skipped. Blank lines, lines that are none of the
// above and items before the first section are ignored. Section and tag names match without
// regard to case. Within one file the first of two equal tags counts.
//
// File form (written): CR LF line ends, strings quoted and escaped, integers plain. A file is
// written to a temporary file beside it and renamed over it, so a failed write leaves the old
// file as it was and no partial file behind. Through a symbolic link the file the link names is
// replaced (its directory holds the temporary file) and the link stays; a FIFO, device or socket
// in the file's place, or a link to one, is refused (GenErrNotRegularFile), and so is a
// directory (GenErrCannotReplace).
//
// Paths may be Windows paths of the station (C:\..., \\server\share\...); they are mapped with
// platform::host_path. Results: 0 success, negative a general error code (toolbox.h).
#include <cstddef>

#include "toolbox.h"

struct IniObject;
using IniText = IniObject*;

// A new empty object; automaticSorting non-zero writes sections and items sorted by name
// (without regard to case), zero in the order they were added. NULL when out of memory.
IniText Ini_New(int automaticSorting);
// Frees the object (NULL is ignored).
void Ini_Dispose(IniText ini);

// Reads a file into the object; its items replace equal ones already there. On failure the
// object is unchanged.
int Ini_ReadFromFile(IniText ini, const char* path);
// Writes the whole object to the file, replacing it (see File form (written) above).
int Ini_WriteToFile(IniText ini, const char* path);

// Copies the value into buffer, cut to size - 1 characters and terminated; the buffer is emptied
// first. 1 found, 0 section or tag missing, negative on a bad argument.
int Ini_GetStringIntoBuffer(IniText ini, const char* section, const char* tag, char* buffer,
                            std::size_t size);
// Adds an item, or replaces the value of an existing one (the section is created when missing).
// Names that the file form cannot hold (line breaks, blanks at either end, a tag that is empty,
// holds '=' or starts with '[', ';' or '#') are refused with GenErrInvalidArgument.
int Ini_PutString(IniText ini, const char* section, const char* tag, const char* value);
int Ini_PutInt(IniText ini, const char* section, const char* tag, int value);
