// Engines that show a file the way the real ones do (header, block size,
// progress, the start and end of the result log) and succeed, so that the
// drivers run against the windowed display with files of any size. Each
// records what the file window held while the file was under way.
#pragma once

#include <string>
#include <vector>

namespace krt::testing {

struct ShownFile {
    std::string title;      // the file window's top border
    std::string file_row;   // "File:" row of the file window
};

extern std::vector<ShownFile> shown_files;
void reset_display_engines();

}  // namespace krt::testing
