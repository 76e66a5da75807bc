// Program entry: start-up in its fixed order, dispatch, closing step.
#include "dispatch/entry.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/file_info.h"
#include "common/program.h"
#include "common/settings.h"
#include "dispatch/drivers.h"
#include "display/display.h"
#include "host/console/console.h"
#include "host/dos/dos_files.h"
#include "link/clock.h"
#include "link/port.h"
#include "transfer/file_access.h"
#include "transfer/result_log.h"

namespace krt {
namespace {

void exit_actions() {
    display_exit();
    com_deinit();
}

const char* find_dszlog(char** envp) {
    static const char name[] = "DSZLOG=";
    for (char** e = envp; e != nullptr && *e != nullptr; ++e)
        if (std::strncmp(*e, name, sizeof name - 1) == 0) return *e + sizeof name - 1;
    return nullptr;
}

// A value derived from the rate, held in a 16-bit field: a rate far above
// the ones the formulas were made for gives the largest the field holds.
int16_t rate_derived(uint32_t value) { return static_cast<int16_t>(value < INT16_MAX ? value : INT16_MAX); }

}  // namespace

void complete_rate_settings() {
    if (settings.line == 0) settings.line = settings.speed;
    if (settings.window == 6) settings.window = rate_derived(6u + settings.line / 1200);
    if (settings.line > 4800) settings.display_step = rate_derived(settings.line / 2400);
}

void complete_window() {
    if (settings.window == 0) settings.window = rate_derived(settings.line / 400);
}

int krt_main(int argc, char** argv, char** envp) {
    // The banner line alone, before any display or port is set up.
    if (version_asked(argc, argv)) {
        console_write(program_traits.banner, std::strlen(program_traits.banner));
        return 0;
    }
    std::atexit(exit_actions);
    display_startup();
    clock_startup();

    const int first_file = parse_arguments(argc, argv);
    if (first_file == HELP_ASKED || settings.command == 0) {
        display_usage();
        krt_exit(first_file == HELP_ASKED ? 0 : 1);
    }

    com_init();
    complete_rate_settings();
    if (settings.line == 0) {
        show_error("You must specify a value for either line or speed!");
        krt_exit(1);
    }
    com_configure();
    show_text("COM%d, %u bps, DCD detect %s, %s DTR - [ESC] aborts.\n", settings.port + 1,
              static_cast<unsigned>(settings.line), settings.dcd_detect ? "enable" : "disable",
              settings.drop_dtr ? "Drop" : "Keep");
    complete_window();

    if (settings.log_path == nullptr) settings.log_path = find_dszlog(envp);
    if (settings.log_path != nullptr) {
        settings.log_file = DosTextFile::open_append(settings.log_path);
        if (settings.log_file == nullptr) {
            std::snprintf(msg_buf, sizeof msg_buf, "Can't open %s!", shown_name(settings.log_path).text);
            show_error(msg_buf);
            krt_exit(255);
        }
    }
    log_result(0, 0, 0);

    if (settings.command == 'r') {
        // A name or directory too long to hold is refused like one the
        // receive driver cannot use: nothing is received.
        if (take_local_name(first_file < argc ? argv[first_file] : "")) receive_files();
    } else {
        send_loop(argc - first_file, argv + first_file);
    }
    return closing_step();
}

}  // namespace krt
