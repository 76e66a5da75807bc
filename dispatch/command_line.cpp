// The command line: option words with values, one-letter switches, and the
// command word that ends option processing.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "common/settings.h"
#include "dispatch/entry.h"
#include "display/display.h"
#include "host/dos/dos_files.h"
#include "link/port.h"

namespace krt {
namespace {

// Decimal with optional leading blanks and sign, up to the first non-digit;
// no digits gives 0. The value stops growing far beyond any field's range
// instead of wrapping, so each field can tell a value it cannot hold.
int64_t parse_number(const char* text) {
    constexpr int64_t CEILING = INT64_C(1) << 40;
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    int64_t value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text)
        if (value < CEILING) value = value * 10 + (*text - '0');
    return negative ? -value : value;
}

// A rate is carried as given up to what 32 bits hold. A negative rate or
// one beyond 32 bits is no rate at all, like a value that is no number.
uint32_t parse_rate(const char* text) {
    const int64_t value = parse_number(text);
    return value >= 0 && value <= INT64_C(0xFFFFFFFF) ? static_cast<uint32_t>(value) : 0;
}

// Port and handle are 16-bit fields with no range of their own.
int16_t parse_int16(const char* text) { return static_cast<int16_t>(parse_number(text)); }

// A handle the field cannot hold (negative, or above 32767) is kept as one
// that names nothing, never wrapped onto another descriptor; -1 is none.
int16_t parse_handle(const char* text) {
    const int64_t value = parse_number(text);
    return value >= -1 && value <= INT16_MAX ? static_cast<int16_t>(value) : INT16_MIN;
}

const char* option_value(int argc, char** argv, int& i) {
    if (i + 1 >= argc) {
        show_text("Bad argument for switch \"%s\"!\n", argv[i]);
        krt_exit(1);
    }
    return argv[++i];
}

// The run's upper-cased paths; settings point into them.
std::string log_path_text;
std::string list_path_text;

const char* upper_copy(std::string& store, const char* text) {
    store = text;
    for (char& c : store) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return store.c_str();
}

struct ProtocolEntry {
    char letter;
    int name_index;
    int streaming;  // 1 set, 0 cleared, -1 unchanged
};

constexpr ProtocolEntry protocols[] = {
    {'b', PROTO_YMODEM_BATCH, 0}, {'g', PROTO_YMODEM_G, 1}, {'s', PROTO_SEALINK, -1},
    {'x', PROTO_XMODEM_CRC, 0},   {'y', PROTO_YMODEM, 0},   {'z', PROTO_ZMODEM, 0},
};

void select_protocol(const char* word) {
    for (const ProtocolEntry& p : protocols) {
        if (p.letter != word[1]) continue;
        settings.protocol = p.letter;
        settings.protocol_name = protocol_names[p.name_index];
        if (p.streaming >= 0) settings.streaming = static_cast<int16_t>(p.streaming);
        return;
    }
    std::snprintf(msg_buf, sizeof msg_buf, "Unknown protocol '%s'", word + 1);
    show_error(msg_buf);
    krt_exit(255);
}

// The received-file list starts empty. Only a regular file is emptied and
// written to: what the name gives otherwise (a link, a FIFO, a device) is
// neither removed nor followed, and the run does not start.
void start_list(const char* path) {
    const PlainFileReset reset = dos_empty_regular_file(path);
    if (reset == PlainFileReset::READY) return;
    if (reset == PlainFileReset::NOT_REGULAR)
        std::snprintf(msg_buf, sizeof msg_buf, "List file %s is not a regular file!", shown_name(path).text);
    else
        std::snprintf(msg_buf, sizeof msg_buf, "Can't open %s!", shown_name(path).text);
    show_error(msg_buf);
    krt_exit(255);
}

}  // namespace

int parse_arguments(int argc, char** argv) {
    // The program that takes a handle has no port until one is named.
    if (com_takes_handle()) settings.port = -1;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // What users try first; no option word or switch starts with '-'.
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) return HELP_ASKED;
        if (strcasecmp(arg, "port") == 0) {
            settings.port = static_cast<int16_t>(parse_int16(option_value(argc, argv, i)) - 1);
        } else if (com_takes_handle() && strcasecmp(arg, "handle") == 0) {
            settings.handle = parse_handle(option_value(argc, argv, i));
        } else if (strcasecmp(arg, "speed") == 0) {
            settings.speed = parse_rate(option_value(argc, argv, i));
        } else if (strcasecmp(arg, "line") == 0) {
            settings.line = parse_rate(option_value(argc, argv, i));
        } else if (strcasecmp(arg, "log") == 0) {
            settings.log_path = upper_copy(log_path_text, option_value(argc, argv, i));
        } else if (strcasecmp(arg, "list") == 0) {
            const char* path = option_value(argc, argv, i);
            start_list(path);
            settings.list_path = upper_copy(list_path_text, path);
        } else {
            switch (arg[0]) {
                case 'D': settings.drop_dtr = 1; break;
                case 'd': settings.dcd_detect = 0; break;
                case 'Z': settings.compress = 3; break;
                case 'E': settings.escape_ctl = 1; break;
                case 'L': {
                    const int64_t n = parse_number(option_value(argc, argv, i));
                    settings.block_len = (n >= 32 && n <= 1024) ? static_cast<int16_t>(n) : 0;
                    break;
                }
                case 'w': {
                    const int64_t n = parse_number(option_value(argc, argv, i));
                    settings.window = (n >= 6 && n <= 128) ? static_cast<int16_t>(n) : 6;
                    break;
                }
                case 'o': settings.streaming = 1; break;
                case 'q': settings.quiet = 1; break;
                case 'b': settings.bells = 0; break;
                case 'f': settings.char_timeout = 250; break;
                case 'y': settings.overwrite = 1; break;
                case 'r':
                case 's':
                    settings.command = arg[0];
                    select_protocol(arg);
                    if (arg[0] == 's') {
                        if (i + 1 >= argc) {
                            show_error(" Don't know what file(s) to send, aborting");
                            krt_exit(255);
                        }
                        if (argv[i + 1][0] == '@') {
                            settings.send_list = argv[i + 1] + 1;
                            settings.batch = 1;
                        }
                    }
                    return i + 1;
                default:
                    std::snprintf(msg_buf, sizeof msg_buf, "Can't figure out option `%s'!", arg);
                    show_error(msg_buf);
                    krt_exit(255);
            }
        }
    }
    return argc;
}

bool version_asked(int argc, char** argv) { return argc == 2 && std::strcmp(argv[1], "--version") == 0; }

}  // namespace krt
