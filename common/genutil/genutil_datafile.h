#pragma once
// A test program's result file: chosen by the operator, appended to or overwritten (after a
// backup), with tab-separated pivot-table rows whose first seven columns are fixed.
#include <cstdio>

// Lets the operator choose the output file and opens it. path is the caller's buffer of
// MAX_PATHNAME_LEN characters: the dialog starts in its directory ("C:\DATA" when it is empty)
// and it receives the chosen path. *append becomes 1 when the operator chose to append to an
// existing file. An existing file that is overwritten is first copied to a backup beside it:
// its name up to the first dot, then ".bkp" (run.1.dat: run.bkp); when that copy fails the
// operator is told and the file is left as it was. Returns the open file, or NULL (nothing chosen, cancelled, or it cannot be opened).
std::FILE* OpenDataFileAppendOption(char* path, int* append);

// Closes the file when it is not NULL; always returns NULL.
std::FILE* CloseDataFile(std::FILE* file);

// "Date\tTime\tPart No.\tLot No.\tSerial No.\tTemp\tComment\t" and then text (which carries
// the further headings and the line end).
void PrintPivotTableHeader(std::FILE* file, const char* text);
// One row: local date (mm/dd/yy), time, part number, batch, serial number, temperature with
// one decimal and comment, each followed by a tab, then text.
void PrintPivotTableData(std::FILE* file, const char* partNumber, const char* batchNumber, const char* serialNumber,
                         float temperature, const char* comment, const char* text);
