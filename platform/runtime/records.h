#pragma once
// The records of what a run showed and waited, one entry each: every wait of the clock
// (platform::clock::waits), every popup and its answer and every percentage a progress dialog
// showed (the user interface's popup_log and progress_updates). They are kept only while asked
// for: the test programs ask (tests/support/test_main.cpp), a program does not, so a station
// program that runs for days, or loops on a lost instrument, keeps none of them. What a program
// does read (the clock's totals of waits and instrument time) is kept whatever this says.
namespace platform {

// From now on each wait, popup and progress percentage is recorded (on) or not (off, the
// default); off leaves what was recorded until the records are reset.
void keep_records(bool on);
bool records_kept();

}  // namespace platform
