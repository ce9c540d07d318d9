#pragma once
// The instrument library's shared switches and text buffer.
extern int debug;
extern char buf[300];
