#pragma once
// The data load: test-data files that a test run left in the station's local data directory are
// moved into the production database directory and into a per-part-number archive directory,
// each copy under a new name with a random numeric prefix. Every step goes to the day's log,
// <Local_source_dir>\<Local_log_dir>\<date>\datalog.txt.
//
// The operator selects header files; every file of a selected file's run (the same name with
// any extension, in the same directory) is moved. The part number is the header's text up to
// its first ';'; a part number that is not a plain name (letters, digits, '.', '_', '-'; not
// "." or "..") leaves the run in place. A source is deleted only when both copies exist with its
// size; a copy never replaces an existing file.
//
// Both return 0 when the run ends normally or nothing is selected, -1 when it stops on an error;
// they show their own popups.

// The selection dialog proposes "*.hd*".
int TransferDataFiles();
// The selection dialog proposes "*.mdb".
int TransferDataFilesNew();
