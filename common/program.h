// What tells the three programs apart inside the shared code. Each program's
// main defines program_traits; nothing else differs at run time.
#pragma once

namespace krt {

struct ProgramTraits {
    const char* tag;            // "KRT" or "KRT/2": prefix of the texts sent to the remote
    const char* banner;         // first line of the line-mode display
};

extern const ProgramTraits program_traits;

}  // namespace krt
