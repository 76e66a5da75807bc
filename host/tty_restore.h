// Terminal and descriptor settings to put back at every exit.
//
// Whoever changes a descriptor it does not own (a tty's termios, the status
// flags of an inherited descriptor) records the original here first. The
// records are put back by tty_restore_all: at a normal exit (atexit), and
// when SIGINT, SIGTERM or SIGHUP ends the program, after which the signal
// takes its default course. A signal already ignored at the first record
// (nohup) stays ignored. The owner forgets its record after putting the
// settings back itself.
//
// Only async-signal-safe calls run in the handler: each slot is published by
// a flag written after its contents, so a signal never sees half a record.
#pragma once

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace krt::host {

struct SavedDescriptor {
    int fd;
    bool has_termios;
    struct termios termios;
    bool has_flags;
    int flags;  // file status flags (F_GETFL)
};

constexpr int TTY_RESTORE_SLOTS = 8;

inline SavedDescriptor tty_restore_slots[TTY_RESTORE_SLOTS];
inline volatile std::sig_atomic_t tty_restore_used[TTY_RESTORE_SLOTS];
inline bool tty_restore_installed = false;

// Puts one record back; safe inside a signal handler.
inline void tty_restore_one(const SavedDescriptor& s) {
    // TCSANOW: a line held by flow control must not keep the program from
    // ending.
    if (s.has_termios) tcsetattr(s.fd, TCSANOW, &s.termios);
    if (s.has_flags) fcntl(s.fd, F_SETFL, s.flags);
}

inline void tty_restore_all() {
    for (int i = TTY_RESTORE_SLOTS - 1; i >= 0; --i) {
        if (tty_restore_used[i]) tty_restore_one(tty_restore_slots[i]);
    }
}

inline void tty_restore_on_signal(int sig) {
    tty_restore_all();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

inline void tty_restore_install() {
    if (tty_restore_installed) return;
    tty_restore_installed = true;
    std::atexit([] { tty_restore_all(); });
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) != 0) continue;
        if (old.sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_handler = tty_restore_on_signal;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}

// Records settings to put back; returns the slot, or -1 when all are taken.
inline int tty_restore_record(const SavedDescriptor& saved) {
    tty_restore_install();
    for (int i = 0; i < TTY_RESTORE_SLOTS; ++i) {
        if (tty_restore_used[i]) continue;
        tty_restore_slots[i] = saved;
        tty_restore_used[i] = 1;
        return i;
    }
    return -1;
}

// Puts the record of `slot` back and forgets it.
inline void tty_restore_release(int slot) {
    if (slot < 0 || slot >= TTY_RESTORE_SLOTS || !tty_restore_used[slot]) return;
    // Put back before forgetting, so a signal in between still restores it.
    tty_restore_one(tty_restore_slots[slot]);
    tty_restore_used[slot] = 0;
}

}  // namespace krt::host
