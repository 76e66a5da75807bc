// Result line and transfer log line per file, received-file list, totals,
// and the reports of a broken-off transfer.
#include "transfer/result_log.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/file_info.h"
#include "common/settings.h"
#include "display/display.h"
#include "host/dos/dos_files.h"
#include "link/clock.h"
#include "link/keyboard.h"
#include "link/port.h"
#include "transfer/run_names.h"

namespace krt {

int32_t start_time = 0;

namespace {

constexpr int ESC = 27;

uint32_t safe_line() { return settings.line ? settings.line : 1; }

// Throughput in percent of the line rate at 10 bits a character; 64 bits
// hold it for any rate and throughput, so it never wraps into a wrong figure.
uint64_t efficiency_percent(uint64_t cps) { return cps * 1000u / safe_line(); }

// The name column of the transfer log, its control characters already
// replaced: a blank would split it into two fields, so it is written as '_'
// too.
void fit_log_name(char* name) {
    for (char* p = name; *p != '\0'; ++p)
        if (*p == ' ') *p = '_';
}

}  // namespace

void log_result(char status, int16_t errors, uint64_t bytes) {
    if (status == 0) {
        start_time = clock_seconds();
        return;
    }
    const char* text = status == 's' ? "sent" : status == 'r' ? "received" : "failed";
    if (status == 'E' && file_info.short_name[0] == '\0') set_full_name("??");
    show_log_window();

    int32_t elapsed = clock_seconds() - start_time;
    if (elapsed < 0) elapsed += 86400;
    if (elapsed == 0) elapsed = 1;
    const uint64_t cps = bytes / static_cast<uint64_t>(elapsed);

    show_text("\r%s, %llu bytes %s in %d:%02d min. (%llu cps, %llu%%)\n", shown_name(file_info.full_name).text,
              static_cast<unsigned long long>(bytes), text, static_cast<int>(elapsed / 60),
              static_cast<int>(elapsed % 60), static_cast<unsigned long long>(cps),
              static_cast<unsigned long long>(efficiency_percent(cps)));

    if (settings.log_file != nullptr) {
        ShownName name = shown_name(file_info.short_name);
        fit_log_name(name.text);
        char line[128 + SHORT_NAME_SIZE];
        std::snprintf(line, sizeof line, "%c %6llu %5u bps %4llu cps %4d errors     0 1024 %s -1\n",
                      status == 'E' ? 'E' : settings.protocol, static_cast<unsigned long long>(bytes),
                      static_cast<unsigned>(settings.line), static_cast<unsigned long long>(cps),
                      static_cast<int>(errors), name.text);
        settings.log_file->write(line);
    }
    show_file_window();
}

void show_totals(int64_t count, uint64_t total) {
    // 11 bits a byte; 64 bits hold the product for any total and rate.
    const uint64_t seconds = total * 11u / safe_line();
    show_log_window();
    show_text("Total %lld files (%llu bytes, estimated time %llu:%02u min.)\n", static_cast<long long>(count),
              static_cast<unsigned long long>(total), static_cast<unsigned long long>(seconds / 60),
              static_cast<unsigned>(seconds % 60));
    show_file_window();
}

void log_received_name(const char* name) {
    note_received_file(name);
    if (!settings.batch || settings.list_path == nullptr) return;
    DosTextFile* list = DosTextFile::open_append_regular(settings.list_path);
    if (list == nullptr) {
        std::snprintf(msg_buf, sizeof msg_buf, "Can't open %s!", shown_name(settings.list_path).text);
        show_error(msg_buf);
        return;
    }
    char line[FULL_NAME_SIZE + 24];
    std::snprintf(line, sizeof line, "%s %ld\n", shown_name(name).text, static_cast<long>(file_info.size));
    list->write(line);
    delete list;
}

int check_operator_abort() {
    if (!operator_key_waiting()) return 0;
    if (operator_read_key() != ESC) return 0;
    show_log_window();
    show_text("\n** ESC by operator - Aborting, please wait ** \n");
    com_cancel();
    return -1;
}

void report_remote_abort() {
    show_log_window();
    show_text("\n** Other side aborted transfer **\n");
    com_purge_output();
}

void report_carrier_lost() {
    show_log_window();
    show_text("\n** CARRIER LOST **\n");
    if (settings.bells) show_carrier_lost_tone();
}

}  // namespace krt
