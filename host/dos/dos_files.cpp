// Files with DOS behaviour: case-insensitive names, data files that never
// follow a link when created, and DOS text mode.
#include "host/dos/dos_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <vector>

namespace krt {
namespace {

constexpr std::size_t STREAM_BUFFER = 4096;
constexpr int TEXT_END = 0x1A;  // ^Z

bool is_separator(char c) { return c == '/' || c == '\\'; }

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_case(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (fold(*a) != fold(*b)) return false;
    }
    return *a == *b;
}

std::string join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + '/' + name;
}

// The entry of `dir` whose name equals `name` but for case; when several do,
// the first in byte order, so the choice never depends on directory order.
bool find_ignoring_case(const std::string& dir, const std::string& name, std::string& found) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return false;
    bool any = false;
    while (const struct dirent* e = readdir(d)) {
        if (!same_ignoring_case(e->d_name, name.c_str())) continue;
        if (!any || std::strcmp(e->d_name, found.c_str()) < 0) found = e->d_name;
        any = true;
    }
    closedir(d);
    return any;
}

int32_t clamp32(long long v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

std::FILE* stream_for(int fd, const char* mode) {
    std::FILE* f = fdopen(fd, mode);
    if (f == nullptr) {
        close(fd);
        return nullptr;
    }
    setvbuf(f, nullptr, _IOFBF, STREAM_BUFFER);
    return f;
}

}  // namespace

std::string dos_resolve_path(const char* name) {
    std::string text = name != nullptr ? name : "";
    if (text.size() >= 2 && text[1] == ':' &&
        ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'))) {
        text.erase(0, 2);
    }
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (is_separator(c)) {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);

    std::string path = (!text.empty() && is_separator(text[0])) ? "/" : "";
    bool resolving = true;  // every component so far exists
    for (const std::string& p : parts) {
        std::string actual = p;
        if (resolving && p != "." && p != "..") {
            struct stat st {};
            const std::string exact = join(path, p);
            if (lstat(exact.c_str(), &st) != 0 && !find_ignoring_case(path, p, actual)) resolving = false;
        }
        path = join(path, actual);
    }
    if (!parts.empty() && is_separator(text.back())) path += '/';
    return path;
}

bool dos_stat(const char* name, DosFileStatus& status) {
    struct stat st {};
    if (stat(dos_resolve_path(name).c_str(), &st) != 0) return false;
    // The size is kept whole: what a protocol cannot carry, its engine
    // refuses. A time beyond 32 bits is the largest there is rather than a
    // negative value.
    status.size = static_cast<int64_t>(st.st_size);
    status.mtime = clamp32(st.st_mtime);
    status.mode = st.st_mode & 0xFFFF;
    return true;
}

bool dos_exists(const char* name) {
    // A name taken by anything, a dangling link too, is not free for a new file.
    struct stat st {};
    return lstat(dos_resolve_path(name).c_str(), &st) == 0;
}

bool dos_file_id(const char* name, DosFileId& id) {
    struct stat st {};
    if (stat(dos_resolve_path(name).c_str(), &st) != 0) return false;
    id = DosFileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return true;
}

bool dos_remove(const char* name) { return unlink(dos_resolve_path(name).c_str()) == 0; }

std::FILE* dos_open_read(const char* name) {
    const int fd = open(dos_resolve_path(name).c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    return stream_for(fd, "rb");
}

std::FILE* dos_create(const char* name) {
    const std::string path = dos_resolve_path(name);
    // Looking first keeps the open away from devices and pipes; O_NOFOLLOW
    // and the check after the open close the gap between the two.
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return nullptr;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC,
                        0666);
    if (fd < 0) return nullptr;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, 0) != 0) {
        close(fd);
        return nullptr;
    }
    return stream_for(fd, "w+b");
}

void dos_set_file_time(const char* name, int32_t time) {
    if (time == 0) return;
    const struct timespec times[2] = {{time, 0}, {time, 0}};
    utimensat(AT_FDCWD, dos_resolve_path(name).c_str(), times, AT_SYMLINK_NOFOLLOW);
}

DosTextFile* DosTextFile::open_append(const char* name) {
    const int fd = open(dos_resolve_path(name).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE* f = stream_for(fd, "ab");
    return f != nullptr ? new DosTextFile(f) : nullptr;
}

PlainFileReset dos_empty_regular_file(const char* name) {
    const std::string path = dos_resolve_path(name);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? PlainFileReset::READY : PlainFileReset::FAILED;
    if (!S_ISREG(st.st_mode)) return PlainFileReset::NOT_REGULAR;
    // O_NOFOLLOW and the check after the open close the gap after the look.
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return PlainFileReset::READY;
        return errno == ELOOP ? PlainFileReset::NOT_REGULAR : PlainFileReset::FAILED;
    }
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    return regular ? PlainFileReset::READY : PlainFileReset::NOT_REGULAR;
}

DosTextFile* DosTextFile::open_append_regular(const char* name) {
    const std::string path = dos_resolve_path(name);
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return nullptr;
    const int fd =
        open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, O_APPEND) != 0) {
        close(fd);
        return nullptr;
    }
    std::FILE* f = stream_for(fd, "ab");
    return f != nullptr ? new DosTextFile(f) : nullptr;
}

DosTextFile* DosTextFile::open_read(const char* name) {
    std::FILE* f = dos_open_read(name);
    return f != nullptr ? new DosTextFile(f) : nullptr;
}

DosTextFile::~DosTextFile() { std::fclose(file_); }

bool DosTextFile::write(const char* text) {
    // DOS text mode expands every LF, also one that already follows a CR.
    std::string out;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\n') out += '\r';
        out += *p;
    }
    // Past the stream's buffer: a line handed over in pieces could leave a
    // piece in the file and the rest glued to the next line.
    const int fd = fileno(file_);
    ssize_t n;
    do {
        n = ::write(fd, out.data(), out.size());
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(out.size())) return true;
    struct stat st {};
    if (n > 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const off_t end = lseek(fd, 0, SEEK_CUR);
        // A piece that cannot be cut off stays; the answer is the same.
        if (end >= n && ftruncate(fd, end - n) != 0) return false;
    }
    return false;
}

bool DosTextFile::read_line(char* buf, int size) {
    // A size below 2 leaves no room for a character: the end, rather than
    // an empty line that a reading loop would ask for forever.
    if (size < 2 || at_eof_) {
        if (size >= 1) buf[0] = '\0';
        return false;
    }
    int n = 0;
    while (n < size - 1) {
        int c = std::getc(file_);
        if (c == EOF) break;
        ++bytes_read_;
        if (c == TEXT_END) {
            at_eof_ = true;
            break;
        }
        if (c == '\r') {
            const int next = std::getc(file_);
            if (next == '\n') {
                c = '\n';
                ++bytes_read_;
            } else if (next != EOF) {
                std::ungetc(next, file_);
            }
        }
        buf[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buf[n] = '\0';
    return n > 0;
}

void DosTextFile::rewind() {
    std::rewind(file_);
    at_eof_ = false;
    bytes_read_ = 0;
}

}  // namespace krt
