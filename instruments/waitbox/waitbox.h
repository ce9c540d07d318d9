#pragma once
// The library's wait box: a small "Wait" panel with one line of text while a long operation runs.
// Not modal: the caller goes on at once and takes the box down itself.

// show non-zero: creates the box and stores its panel handle in *panel; show 0: discards the
// panel *panel holds when it is above 0 (the variable keeps its value).
void WaitMessageLibGpib(int* panel, const char* message, int show);
