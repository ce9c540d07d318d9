#pragma once
// Status lines of the R7600 program: appended to the main panel's status text box.
#include <functional>
#include <string>

// The main panel's handle (the main module loads it) and its status text box.
extern int panelmain;
constexpr int kMainStatusTextBox = 7;

// Appends the text to the status text box (nothing while the main panel is not loaded), and
// hands it to the status-line observer when one is set.
void PrintSub(const char* text);

// An observer of every status line (tests, a log); null removes it.
void SetStatusLineObserver(std::function<void(const std::string&)> observer);
