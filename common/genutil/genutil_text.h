#pragma once
// Text, limit and date helpers of the station utilities.
//
// The editing helpers rewrite the caller's text in place and never lengthen it. The date helpers
// and IntToBin return a static text owned by the function and overwritten by its next call.
#include <ctime>

// Turns backspace, line feed, carriage return, form feed, tab and vertical tab into blanks, then
// drops leading and trailing blanks. Returns text.
char* trimws(char* text);

// Upper-cases ASCII a..z in place.
char* Upc(char* text);
char* up_case_rtn(char* text);
void up_case(char* text);

// Every blank becomes an underscore.
char* space_2_undersc(char* text);

// Upper-case the text, then cut it before the first "_GS", "_AQL" or "." respectively.
char* StripGS(char* text);
char* StripAQL(char* text);
char* StripExt(char* text);

// 0 when the value lies within its limits (both inclusive), 1 when it fails.
int LimitCheck(double low, double high, double value);
// As LimitCheck on the window widened by half its width on each side.
int SPCLimitCheck(double low, double high, double value);
// Upper bound first.
int IsolLimitCheck(double upper, double lower, double value);

// "Mar 10 2010 14:05:33", "14:05:33", "Mar 10 2010" from the station clock, C locale.
char* getdatetime();
char* gettime();
char* getdate();
// Two-digit year and Sunday-based week of the year ("1010"); NULL when it cannot be formed.
char* Datecode(const struct tm* when);

// The low `bits` bits of value, most significant first (at most 32).
char* IntToBin(int value, int bits);

// "name_index" in a newly allocated text; the caller frees it with free(). NULL on failure.
char* GetITag(const char* name, int index);
