// Names that arrive in a file header come from the remote: they may carry a
// path, control characters or the names of directories. Before one is used
// to create a file it is reduced to its last component (after the last '/',
// '\' or ':'), control characters (C0, DEL and C1), blanks and the
// characters DOS never allows in a name (* ? " < > |) become '_', letters are
// upper-cased as every name the program uses is, and a name longer than the
// room given keeps its extension and loses the end of its name part. Joined
// to the receive directory it then names a file in that directory and
// nowhere else.
#pragma once

#include <cstdint>

namespace krt {

// Writes the safe form of the len bytes at name into out (out_size bytes
// with its NUL). Returns false, leaving out empty, when nothing usable
// remains: an empty last component, "." or "..".
bool make_received_name(const uint8_t* name, int len, char* out, int out_size);

}  // namespace krt
