// Disk access for the engines, with DOS name handling and free-space rules.
#include "transfer/file_access.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include <sys/types.h>

#include "common/file_info.h"
#include "common/settings.h"
#include "display/display.h"
#include "host/dos/dos_files.h"
#include "host/dos/dos_services.h"
#include "link/clock.h"
#include "link/port.h"
#include "transfer/result_log.h"
#include "transfer/run_names.h"

namespace krt {

const char* const ARCHIVE_EXTENSIONS = ".ARC.ARJ.DWC.GIF.HAP.SQZ.LZH.PAK.ZIP.ZOO";

namespace {

constexpr uint8_t CTRL_Z = 0x1A;

// Copies [begin, end) into a buffer, cut to fit. Returns false when cut.
bool copy_part(const char* begin, const char* end, char* dest, int size) {
    std::size_t len = static_cast<std::size_t>(end - begin);
    const bool fits = len < static_cast<std::size_t>(size);
    if (!fits) len = static_cast<std::size_t>(size) - 1;
    std::memcpy(dest, begin, len);
    dest[len] = '\0';
    return fits;
}

// Where the name part begins: after the drive and the last separator.
const char* base_of(const char* name) {
    const char* base = name;
    if (name[0] != '\0' && name[1] == ':') base = name + 2;
    for (const char* p = base; *p; ++p)
        if (*p == '\\' || *p == '/') base = p + 1;
    return base;
}

}  // namespace

int refuse_long_name(const char* name) {
    std::snprintf(msg_buf, sizeof msg_buf, "Filename too long: %s", shown_name(name).text);
    show_error(msg_buf);
    return 1;
}

bool take_local_name(const char* name) {
    if (set_full_name(name)) return true;
    refuse_long_name(name);
    return false;
}

bool split_name(const char* name, char* dir_part, int dir_size, char* short_name, int short_size,
                char* ext, int ext_size) {
    const char* base = base_of(name);
    const char* end = base + std::strlen(base);
    const char* dot = std::strrchr(base, '.');
    if (dot == nullptr) dot = end;

    bool whole = copy_part(name, base, dir_part, dir_size);
    whole = copy_part(dot, end, ext, ext_size) && whole;
    // A name longer than the 8.3 buffer keeps its extension and loses the
    // end of its name part, so the type of the file still shows.
    const std::size_t ext_len = static_cast<std::size_t>(end - dot);
    const std::size_t room = static_cast<std::size_t>(short_size) - 1;
    if (static_cast<std::size_t>(end - base) <= room) {
        copy_part(base, end, short_name, short_size);
    } else if (ext_len < room) {
        const std::size_t stem = room - ext_len;
        std::memcpy(short_name, base, stem);
        std::memcpy(short_name + stem, dot, ext_len);
        short_name[room] = '\0';
        whole = false;
    } else {
        copy_part(base, end, short_name, short_size);
        whole = false;
    }
    return whole;
}

int name_check() {
    char* name = file_info.full_name;
    if (std::strpbrk(name, "*?") != nullptr) {
        show_text("\nFilename '%s' makes no sense!\n", shown_name(name).text);
        return 1;
    }
    for (char* p = name; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    split_name(name, file_info.dir_part, sizeof file_info.dir_part, file_info.short_name,
               sizeof file_info.short_name, file_info.ext, sizeof file_info.ext);
    // A directory cut to fit would name another directory, and a received
    // file would land there: the name is refused instead. (A name part
    // longer than 8.3 only shortens the short name shown and logged.)
    if (std::strlen(file_info.dir_part) != static_cast<std::size_t>(base_of(name) - name))
        return refuse_long_name(name);
    file_info.xfer_option =
        std::strstr(ARCHIVE_EXTENSIONS, file_info.ext) != nullptr ? 0 : settings.compress;
    return 0;
}

int open_for_send() {
    file_info.file = dos_open_read(file_info.full_name);
    if (file_info.file != nullptr) return 0;
    std::snprintf(msg_buf, sizeof msg_buf, "Can't open %s!", shown_name(file_info.full_name).text);
    show_error(msg_buf);
    return -1;
}

int check_size_limit(int64_t size, int64_t limit) {
    if (size <= limit) return 0;
    std::snprintf(msg_buf, sizeof msg_buf, "%s: %lld bytes, too large for %s", shown_name(file_info.full_name).text,
                  static_cast<long long>(size), settings.protocol_name != nullptr ? settings.protocol_name : "");
    show_error(msg_buf);
    return -1;
}

int seek_sent_file(int64_t offset) {
    if (file_info.file == nullptr) return -1;
    std::clearerr(file_info.file);
    return fseeko(file_info.file, static_cast<off_t>(offset), SEEK_SET) == 0 ? 0 : -1;
}

int read_sent_bytes(uint8_t* buf, int length) {
    return static_cast<int>(std::fread(buf, 1, static_cast<std::size_t>(length), file_info.file));
}

uint64_t disk_free(const char* path) {
    uint8_t drive = 0;
    if (path[0] != '\0' && path[1] == ':')
        drive = static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(path[0])) - 'A' + 1);
    // The extended service counts past 2 GiB; the old one is the answer of a
    // DOS without it.
    const DosExtFreeSpace ext = dos_get_ext_free_space(drive, path);
    if (ext.ok) return uint64_t{ext.sectors_per_cluster} * ext.bytes_per_sector * ext.available_clusters;
    const DosFreeSpace fs = dos_get_free_space(drive, path);
    // A drive that does not exist has no room.
    if (!fs.ok) return 0;
    const uint16_t cluster = static_cast<uint16_t>(fs.bytes_per_sector * fs.sectors_per_cluster);
    return uint64_t{cluster} * fs.free_clusters;
}

int check_disk_space(int64_t needed) {
    const uint64_t avail = disk_free(file_info.full_name);
    // No size a header can give passes INT64_MAX - margin; a larger one would
    // not fit any disk anyway.
    const int64_t size = std::clamp<int64_t>(needed, 0, INT64_MAX - DISK_SPACE_MARGIN);
    const uint64_t wanted = static_cast<uint64_t>(size) + DISK_SPACE_MARGIN;
    if (avail >= wanted) return 0;
    show_log_window();
    show_text("\nNot enough disk space, file needs: %llu bytes, avail: %llu\n",
              static_cast<unsigned long long>(wanted), static_cast<unsigned long long>(avail));
    settings.failed = 1;
    return -1;
}

int create_for_receive() {
    // Not even with `y` over a file this run received: two files that came
    // under one name would leave one.
    if (dos_exists(file_info.full_name) && (!settings.overwrite || received_in_this_run(file_info.full_name))) {
        show_log_window();
        show_log_message("Attempt to overwrite %s, transfer cancelled!\n", shown_name(file_info.full_name).text);
        return -1;
    }
    file_info.file = dos_create(file_info.full_name);
    if (file_info.file != nullptr) {
        file_info.unfinished = true;
        return 0;
    }
    std::snprintf(msg_buf, sizeof msg_buf, "Cannot write to %s!", shown_name(file_info.full_name).text);
    show_error(msg_buf);
    delay_cs(300);
    return -1;
}

int read_block(uint8_t* buf, int length) {
    std::memset(buf, CTRL_Z, static_cast<std::size_t>(length));
    // A stream that failed once was reported then; it reads as its end.
    if (std::ferror(file_info.file)) return 0;
    const std::size_t n = std::fread(buf, 1, static_cast<std::size_t>(length), file_info.file);
    if (std::ferror(file_info.file)) {
        // The engines take a short read for the end of the file: without
        // the cancel the receiver would keep a shortened or padded file as
        // good.
        std::snprintf(msg_buf, sizeof msg_buf, "ERROR reading %s", shown_name(file_info.full_name).text);
        show_error(msg_buf);
        com_cancel();
    }
    return static_cast<int>(n);
}

namespace {

// Text conversion: bare LF and bare CR become CR LF; ^Z ends the file. The
// previous character starts afresh with every block.
bool write_text_block(const uint8_t* buf, int length) {
    std::FILE* f = file_info.file;
    int prev = -1;
    for (int i = 0; i < length; ++i) {
        const int c = buf[i];
        if (c == CTRL_Z) {
            file_info.text_eof = 1;
            return true;
        }
        if (c == '\n' && prev != '\r') {
            if (std::putc('\r', f) == EOF) return false;
        } else if (prev == '\r' && c != '\n') {
            if (std::putc('\n', f) == EOF) return false;
        }
        if (std::putc(c, f) == EOF) return false;
        prev = c;
    }
    return true;
}

}  // namespace

namespace {

int write_failed() {
    std::snprintf(msg_buf, sizeof msg_buf, "ERROR writing %s. Disk full??", shown_name(file_info.full_name).text);
    show_error(msg_buf);
    settings.failed = 1;
    com_cancel();
    return -1;
}

}  // namespace

int write_block(const uint8_t* buf, int length) {
    bool ok;
    if (file_info.binary)
        ok = std::fwrite(buf, 1, static_cast<std::size_t>(length), file_info.file) ==
             static_cast<std::size_t>(length);
    else
        ok = file_info.text_eof || write_text_block(buf, length);
    return ok ? 0 : write_failed();
}

int close_received_file() {
    if (file_info.file == nullptr) return 0;
    const int result = std::fclose(file_info.file);
    file_info.file = nullptr;
    return result == 0 ? 0 : write_failed();
}

int finish_received_file(uint64_t bytes) {
    if (close_received_file() != 0) return -1;
    file_info.unfinished = false;
    log_result('r', file_info.errors, bytes);
    set_file_time(file_info.mtime);
    log_received_name(file_info.full_name);
    ++settings.files_done;
    return 0;
}

void discard_received_file() {
    if (!file_info.unfinished) return;
    if (file_info.file != nullptr) std::fclose(file_info.file);
    file_info.file = nullptr;
    file_info.unfinished = false;
    dos_remove(file_info.full_name);
}

void close_sent_file() {
    if (file_info.file == nullptr) return;
    std::fclose(file_info.file);
    file_info.file = nullptr;
}

void set_file_time(int32_t time) {
    if (time != 0) dos_set_file_time(file_info.full_name, time);
}

}  // namespace krt
