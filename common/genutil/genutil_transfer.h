#pragma once
// The data load: test-data files that a test run left in the station's local data directory are
// moved into the production database directory and into a per-part-number archive directory,
// each copy under a new name with a random numeric prefix. Every step goes to the day's log,
// C:\Data\log\<date>\datalog.txt, whatever the directory settings (its directories are made
// when missing); <Local_source_dir>\<Local_log_dir>\<date> is made as well.
//
// The operator selects header files; every file of a selected file's run (the file name up to
// its first dot with any extension, in the same directory: lot5.run1.hdp gives lot5.*) is moved.
// The part number is the header's text up to its first ';' ("PN1 23" and "A+B #7" are part
// numbers); one that cannot name a directory inside the archive (a '\', '/' or ':', a control
// character, "." or "..") leaves the run in place. A source is deleted only when both copies exist with its
// size; a copy never replaces an existing file.
//
// Both return 0 when the run ends normally or nothing is selected, -1 when it stops on an error;
// they show their own popups.

// The selection dialog proposes "*.hd*".
int TransferDataFiles();
// The selection dialog proposes "*.mdb".
int TransferDataFilesNew();
