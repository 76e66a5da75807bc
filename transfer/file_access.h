// All disk access of the engines: the name check, opening a file to send and
// positioning and reading it, the free-space test, and a received file's
// life: created, written, then finished (closed, logged, dated, listed,
// counted) or discarded. Works on file_info; reports its own failures, so
// the engines see only 0 or -1.
#pragma once

#include <cstdint>

namespace krt {

constexpr int32_t DISK_SPACE_MARGIN = 10240;
// The largest file a 32-bit size field or 32-bit positions can carry.
constexpr int64_t MAX_SIZE_32 = 0xFFFFFFFF;
extern const char* const ARCHIVE_EXTENSIONS;

// Copies a name given locally (command line, send list) into full_name. A
// name too long for it is refused with a message, never shortened: false.
bool take_local_name(const char* name);
// The message for a name that does not fit (its start is shown); returns 1.
int refuse_long_name(const char* name);
// 0, or 1 when the name is refused: wildcards, or a directory part longer
// than dir_part holds.
int name_check();
int open_for_send();                 // 0, or -1 after "Can't open %s!"
// 0 when a file of `size` bytes fits what the protocol can carry (`limit`),
// else -1 after a message naming the file, its size and the protocol. The
// engines ask before the first byte of the file goes out or is stored.
int check_size_limit(int64_t size, int64_t limit);
// Positions the file to send; 0, or -1 when there is no file or the stream
// cannot go there.
int seek_sent_file(int64_t offset);
// Up to `length` bytes of the file to send from its position, as they are
// (no fill, no message): 0 at its end or on a read error.
int read_sent_bytes(uint8_t* buf, int length);
// 0 when the free space holds `needed` (negative counts as 0) and the
// margin, or -1 after the message.
int check_disk_space(int64_t needed);
// 0, or -1 after the message. The file created is the run's unfinished
// one until it is finished or discarded.
int create_for_receive();
// Bytes read, 0 at the end; the rest of buf is ^Z. A read error is shown
// and the transfer cancelled toward the remote, so the receiver never takes
// the file for complete.
int read_block(uint8_t* buf, int length);
int write_block(const uint8_t* buf, int length);  // 0, or -1 after the message
// Closes the data file. A received file's last buffered bytes reach the
// disk only here, so a failure then is a write failure like any other:
// 0, or -1 after the message (failed set, transfer cancelled).
int close_received_file();
// A received file stored whole: the checked close (where the engine has not
// closed it yet), its result and transfer log line ('r', the file's errors,
// `bytes`), its date, its line in the received-file list, and the count of
// files done. 0, or -1 when the close fails: nothing is logged then, and the
// file is still unfinished.
int finish_received_file(uint64_t bytes);
// Drops an unfinished received file: closed (a failure changes nothing) and
// removed. Nothing happens unless this run created it and has not finished
// it, so an engine calls it on every failure.
void discard_received_file();
void close_sent_file();
// Free bytes on the drive of `path`: the real figure (the extended service
// where DOS has it), 0 when the drive does not exist.
uint64_t disk_free(const char* path);
void set_file_time(int32_t time);

// Splits a (upper-cased) name into drive+directory, name+extension and the
// extension, each cut to its buffer. Returns false when a part was cut.
bool split_name(const char* name, char* dir_part, int dir_size, char* short_name,
                int short_size, char* ext, int ext_size);

}  // namespace krt
