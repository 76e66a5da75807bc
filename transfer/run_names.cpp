#include "transfer/run_names.h"

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "host/dos/dos_files.h"

namespace krt {
namespace {

constexpr std::size_t NAME_ROOM = WIRE_NAME_SIZE - 1;
constexpr std::size_t STEM_ROOM = 8;

std::set<std::string> sent_names;
// Per short name, the tail number to try next: every lower one is taken, so
// a run of many names that shorten alike costs no search from ~1 each time.
std::map<std::string, unsigned long> next_tail;
std::set<DosFileId> received_files;

std::string with_tail(const std::string& name, unsigned long n) {
    const std::string tail = "~" + std::to_string(n);
    const std::size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
    if (tail.size() + ext.size() > NAME_ROOM) {
        // No room beside an extension this long: the tail ends the name.
        return name.substr(0, NAME_ROOM > tail.size() ? NAME_ROOM - tail.size() : 0) + tail;
    }
    std::size_t keep = stem.size();
    if (keep + tail.size() > STEM_ROOM) keep = STEM_ROOM > tail.size() ? STEM_ROOM - tail.size() : 0;
    if (keep + tail.size() + ext.size() > NAME_ROOM) keep = NAME_ROOM - tail.size() - ext.size();
    return stem.substr(0, keep) + tail + ext;
}

}  // namespace

void take_wire_name(char* short_name) {
    const std::string name = short_name;
    std::string wire = name;
    if (sent_names.count(wire) != 0) {
        unsigned long& n = next_tail[name];
        if (n == 0) n = 1;
        while (sent_names.count(wire = with_tail(name, n)) != 0) ++n;
        ++n;
    }
    sent_names.insert(wire);
    const std::size_t len = wire.size() < NAME_ROOM ? wire.size() : NAME_ROOM;
    std::memcpy(short_name, wire.c_str(), len);
    short_name[len] = '\0';
}

void note_received_file(const char* full_name) {
    DosFileId id{};
    if (dos_file_id(full_name, id)) received_files.insert(id);
}

bool received_in_this_run(const char* full_name) {
    DosFileId id{};
    return !received_files.empty() && dos_file_id(full_name, id) && received_files.count(id) != 0;
}

void forget_run_names() {
    sent_names.clear();
    next_tail.clear();
    received_files.clear();
}

}  // namespace krt
