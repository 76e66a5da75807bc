// Within one run no two files share a name, on either side of the line.
//
// A sender names each file by its short name (at most 12 characters, the
// extension kept), so long names can shorten alike: report-2024.txt and
// report-2025.txt both become REPORT-2.TXT. The first file of a run goes out
// under its short name; a later file whose short name already went out in
// this run goes out under a numbered tail instead: the lowest "~N" (N from 1)
// that gives a name not yet sent in this run, the name part cut so that it
// and the tail keep to 8 characters and the whole to 12 (REPORT~1.TXT,
// REPORT~2.TXT, ..., REPOR~10.TXT).
//
// A receiver never stores a file over one it received earlier in the same
// run, even where it may replace existing files: the later file is refused
// as an existing file is refused where none may be replaced.
#pragma once

namespace krt {

constexpr int WIRE_NAME_SIZE = 13;  // as short_name: at most 12 characters

// Makes `short_name` (WIRE_NAME_SIZE bytes) the name this file goes out
// under, and records it as sent in this run.
void take_wire_name(char* short_name);

// Records a file stored whole in this run; true when the file a name reaches
// now (ignoring case, as DOS names) is one stored earlier in this run.
void note_received_file(const char* full_name);
bool received_in_this_run(const char* full_name);

// A new run: nothing sent, nothing received (for tests, which run many).
void forget_run_names();

}  // namespace krt
