// File services with DOS behaviour on a Linux file system.
//
// Names: '\' and '/' both separate components, an optional drive letter
// ("C:") is dropped, and each existing component is matched
// case-insensitively (an exact match first), because DOS names carry no case
// and the program upper-cases them. New files get the name they are given.
//
// Text files: written line ends become CR LF, CR LF reads as LF and ^Z ends a
// file being read, as a DOS program's text-mode files do.
#pragma once

#include <compare>
#include <cstdint>
#include <cstdio>
#include <string>

namespace krt {

// The Linux path for a DOS name.
std::string dos_resolve_path(const char* name);

struct DosFileStatus {
    int64_t size;  // as the file system gives it: files pass 2 GiB
    int32_t mtime;
    uint32_t mode;  // 16 mode bits
};
bool dos_stat(const char* name, DosFileStatus& status);
bool dos_exists(const char* name);
// What tells one file from every other, whatever name reaches it.
struct DosFileId {
    uint64_t device;
    uint64_t inode;
    auto operator<=>(const DosFileId&) const = default;
};
bool dos_file_id(const char* name, DosFileId& id);
bool dos_remove(const char* name);

// Data files with a 4096-byte stream buffer. Open for reading: deny-none,
// binary. Create: truncates an existing regular file, never follows a
// symbolic link, never opens anything but a regular file.
std::FILE* dos_open_read(const char* name);
std::FILE* dos_create(const char* name);
void dos_set_file_time(const char* name, int32_t time);

// A file that the program keeps a list in, at start-up: a regular file is
// emptied (never removed, so its links, owner and mode stay), a missing one
// stays missing until the first line. Anything else (a symbolic link, a
// directory, a FIFO, a device) is left as it is and refused.
enum class PlainFileReset : uint8_t { READY, NOT_REGULAR, FAILED };
PlainFileReset dos_empty_regular_file(const char* name);

// A file in DOS text mode.
class DosTextFile {
public:
    // Opens for appending, creating a missing file; whatever the name is,
    // the log takes it (a FIFO or a device too).
    static DosTextFile* open_append(const char* name);  // nullptr on failure
    // The same for a regular file only: a symbolic link is not followed,
    // and a FIFO, device or directory is refused without waiting.
    static DosTextFile* open_append_regular(const char* name);
    static DosTextFile* open_read(const char* name);
    ~DosTextFile();
    DosTextFile(const DosTextFile&) = delete;
    DosTextFile& operator=(const DosTextFile&) = delete;

    // Writes text, LF becoming CR LF, in one write. A part of the text is
    // never left behind in a regular file: when the write falls short (a
    // full disk), what it wrote is cut off again. Returns true when all of
    // it was written.
    bool write(const char* text);
    // Reads like fgets: at most size - 1 characters, stopping after a line
    // feed. Returns false at the end of the file (^Z counts as the end).
    bool read_line(char* buf, int size);
    void rewind();
    // Bytes read from the file so far (since the last rewind).
    uint64_t bytes_read() const { return bytes_read_; }

private:
    explicit DosTextFile(std::FILE* f) : file_(f) {}
    std::FILE* file_;
    bool at_eof_ = false;
    uint64_t bytes_read_ = 0;
};

}  // namespace krt
