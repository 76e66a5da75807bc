// Terminal and descriptor settings to put back at every exit, and how the
// terminating signals end the program.
//
// Whoever changes a descriptor it does not own (a tty's termios, the status
// flags of an inherited descriptor) records the original here first. The
// records are put back by tty_restore_all: at a normal exit (atexit), and
// whenever a signal ends the program. The owner forgets its record after
// putting the settings back itself. Its users are the line (the line's
// terminals and inherited descriptors), the console (the keyboard's terminal,
// the display's restore text) and the scripted host; it is a room of its own
// so that neither the line nor the console reaches into the other.
//
// SIGINT, SIGTERM and SIGHUP end a transfer as the ESC key does: the first
// one only sets termination_signal, and the keyboard (host/console/console.cpp) then
// reads as ESC, so the engine that polls it sends the cancel sequence to the
// peer, removes its partial file and logs the failure, and the program ends
// through its normal exit. Later terminating signals change nothing: signals
// often come in twos (a hang-up reaches the program from the terminal and
// again from its shell; a supervisor sends SIGTERM, a user presses ^C), and
// none may cut short the clean-up that the first one started. Where nothing
// polls the keyboard (start-up, the closing step, a stalled line), the end
// of TERMINATION_GRACE seconds after the first signal puts the settings back
// and lets the first signal take its default course. A signal already
// ignored at installation (nohup) stays ignored. SIGXFSZ is ignored, so a
// write past a file-size limit fails like a full disk instead of ending the
// program with a partial file.
//
// Only async-signal-safe calls run in the handlers: each slot is published by
// a flag written after its contents, so a signal never sees half a record.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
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

constexpr unsigned TERMINATION_GRACE = 20;

inline SavedDescriptor tty_restore_slots[TTY_RESTORE_SLOTS];
inline volatile std::sig_atomic_t tty_restore_used[TTY_RESTORE_SLOTS];
inline bool tty_restore_installed = false;
inline bool termination_installed = false;
// The first terminating signal received, 0 while none.
inline volatile std::sig_atomic_t termination_signal = 0;

// Puts one record back; safe inside a signal handler.
inline void tty_restore_one(const SavedDescriptor& s) {
    // TCSANOW: a line held by flow control must not keep the program from
    // ending.
    if (s.has_termios) tcsetattr(s.fd, TCSANOW, &s.termios);
    if (s.has_flags) fcntl(s.fd, F_SETFL, s.flags);
}

// Text written to a terminal when a signal ends the program (the display's
// "cursor shown, colours reset"), so that the screen is never left without a
// cursor; a normal exit leaves that to the display's own exit action. Set and
// cleared by the display's owner.
constexpr std::size_t TTY_RESTORE_TEXT_SIZE = 64;
inline char tty_restore_text[TTY_RESTORE_TEXT_SIZE];
inline volatile std::sig_atomic_t tty_restore_text_len = 0;
inline int tty_restore_text_fd = -1;

inline void tty_restore_set_text(int fd, const char* text) {
    tty_restore_text_len = 0;
    std::size_t n = 0;
    while (text[n] != '\0' && n < TTY_RESTORE_TEXT_SIZE) {
        tty_restore_text[n] = text[n];
        ++n;
    }
    tty_restore_text_fd = fd;
    tty_restore_text_len = static_cast<std::sig_atomic_t>(n);
}

inline void tty_restore_all() {
    for (int i = TTY_RESTORE_SLOTS - 1; i >= 0; --i) {
        if (tty_restore_used[i]) tty_restore_one(tty_restore_slots[i]);
    }
}

// Puts everything back and ends the program by `sig`'s default action.
inline void tty_restore_and_die(int sig) {
    if (tty_restore_text_len > 0) {
        const ssize_t ignored =
            write(tty_restore_text_fd, tty_restore_text, static_cast<std::size_t>(tty_restore_text_len));
        (void)ignored;
        tty_restore_text_len = 0;
    }
    tty_restore_all();
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}

inline void termination_grace_over(int) { tty_restore_and_die(termination_signal); }

inline void termination_on_signal(int sig) {
    // The grace period runs from the first signal; later ones neither end
    // the program nor lengthen it.
    if (termination_signal != 0) return;
    termination_signal = sig;
    struct sigaction sa {};
    sa.sa_handler = termination_grace_over;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
    alarm(TERMINATION_GRACE);
}

// True once a terminating signal asked the program to end.
inline bool termination_requested() { return termination_signal != 0; }

inline void termination_install() {
    if (termination_installed) return;
    termination_installed = true;
    std::signal(SIGXFSZ, SIG_IGN);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) != 0) continue;
        if (old.sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_handler = termination_on_signal;
        // The first signal only sets a flag: what it interrupts goes on.
        sa.sa_flags = SA_RESTART;
        // One handler at a time, so that of signals arriving together one
        // is the first.
        sigemptyset(&sa.sa_mask);
        for (int other : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&sa.sa_mask, other);
        sigaction(sig, &sa, nullptr);
    }
}

inline void tty_restore_install() {
    if (tty_restore_installed) return;
    tty_restore_installed = true;
    std::atexit([] { tty_restore_all(); });
    termination_install();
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
