// Linux line endpoints: opening the four kinds, raw terminal settings, the
// receive buffer, carrier and waits; the output goes through the transmit
// queue of the line's kind (host/line/transmit_queue.h).
#include "host/line/endpoint.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "host/clock/coarse_clock.h"
#include "host/line/line_io.h"
#include "host/restore/tty_restore.h"

extern char** environ;

namespace krt::host {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// DCD is read again after this long even while bytes are waiting, so that a
// busy line costs no system call per byte.
constexpr milliseconds DCD_REFRESH{5};
// A purge reads at most this many buffers, so a peer that never stops
// sending cannot keep it going.
constexpr int PURGE_READS = 256;
constexpr int TCP_CONNECT_MS = 10000;
// Output still queued when the line is released gets this long to leave.
constexpr milliseconds CLOSE_DRAIN_LIMIT{2000};
// How often the far side of a pty, socket or pipe is looked at for a hang-up
// while received bytes are still buffered or output is still queued.
constexpr milliseconds FAR_SIDE_REFRESH{5};
// A look for received bytes that found none is not repeated sooner: a
// sender looking for a reverse-channel byte after every subpacket would
// otherwise make a system call for each. Any wait looks at once.
constexpr std::chrono::microseconds EMPTY_READ_GAP{1000};

constexpr int MAX_OPEN = 4;
LineEndpoint* open_endpoints[MAX_OPEN] = {};

void note_open(LineEndpoint* e) {
    for (auto& slot : open_endpoints) {
        if (slot == nullptr || slot == e) {
            slot = e;
            return;
        }
    }
}

void note_closed(LineEndpoint* e) {
    for (auto& slot : open_endpoints) {
        if (slot == e) slot = nullptr;
    }
}

struct SpeedCode {
    uint32_t bps;
    speed_t code;
};
constexpr SpeedCode speed_codes[] = {
    {50, B50},         {75, B75},         {110, B110},         {134, B134},         {150, B150},
    {200, B200},       {300, B300},       {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000},
    {4000000, B4000000},
};

uint32_t speed_bps(speed_t code) {
    for (const SpeedCode& s : speed_codes) {
        if (s.code == code) return s.bps;
    }
    return 0;
}

bool has_modem_lines(int fd) {
    int bits = 0;
    return ioctl(fd, TIOCMGET, &bits) == 0;
}

LineKind kind_of(int fd) {
    if (!isatty(fd)) return LineKind::STREAM;
    return has_modem_lines(fd) ? LineKind::SERIAL : LineKind::PTY;
}

dev_t terminal_device(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return 0;
    return st.st_rdev;
}

bool parse_decimal(const std::string& text, long max, long& value) {
    if (text.empty() || text.size() > 10) return false;
    long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > max) return false;
    value = v;
    return true;
}

// The transmit queue of the output's kind: a new kind of line is one more
// case here and a file of its own.
std::unique_ptr<TransmitQueue> pick_transmit_queue(int fd, LineKind kind, bool owned, TransmitLine& line) {
    switch (kind) {
        case LineKind::SERIAL: return serial_transmit_queue(fd, line);
        case LineKind::PTY: return pty_transmit_queue(fd, line);
        case LineKind::STREAM: break;
    }
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) {
        if (auto tcp = tcp_transmit_queue(fd, owned, line)) return tcp;
    }
    return stream_transmit_queue(fd, line);
}

}  // namespace

speed_t termios_speed(uint32_t bps) {
    for (const SpeedCode& s : speed_codes) {
        if (s.bps == bps) return s.code;
    }
    return 0;
}

void split_locked_rate(const std::string& spec, std::string& base, uint32_t& rate) {
    base = spec;
    rate = 0;
    const std::size_t at = spec.rfind('@');
    if (at == std::string::npos || at == 0) return;
    long value = 0;
    if (!parse_decimal(spec.substr(at + 1), UINT32_MAX, value) || value == 0) return;
    base = spec.substr(0, at);
    rate = static_cast<uint32_t>(value);
}

bool endpoint_uses_stdio() {
    bool any_open = false;
    for (LineEndpoint* e : open_endpoints) {
        if (e == nullptr) continue;
        any_open = true;
        if (e->uses_stdio()) return true;
    }
    if (any_open) return false;
    for (char** env = environ; env != nullptr && *env != nullptr; ++env) {
        const char* entry = *env;
        if (std::strncmp(entry, "KRT_COM", 7) != 0) continue;
        const char* p = entry + 7;
        if (*p < '0' || *p > '9') continue;
        while (*p >= '0' && *p <= '9') ++p;
        if (*p != '=') continue;
        std::string base;
        uint32_t rate = 0;
        split_locked_rate(p + 1, base, rate);
        if (base == "-") return true;
    }
    return false;
}

bool endpoint_holds_controlling_terminal() {
    for (LineEndpoint* e : open_endpoints) {
        if (e != nullptr && e->holds_controlling_terminal()) return true;
    }
    return false;
}

LineEndpoint::~LineEndpoint() { close(); }

bool LineEndpoint::open(const std::string& spec) {
    close();
    // A write to a pipe or socket whose reader has gone must report an
    // error (the line is hung up), not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    termination_install();
    std::string base;
    split_locked_rate(spec, base, locked_bps_);
    bool ok = false;
    if (locked_bps_ != 0 && termios_speed(locked_bps_) == 0) {
        // A locked rate the terminal cannot run at is a wrong setting, not a
        // reason to run at some other rate.
    } else if (base == "-") {
        ok = open_stdio();
    } else if (base.rfind("fd:", 0) == 0) {
        long fd = -1;
        ok = parse_decimal(base.substr(3), INT_MAX, fd) && open_descriptor(static_cast<int>(fd));
    } else if (base.rfind("tcp:", 0) == 0) {
        ok = open_tcp(base.substr(4));
    } else if (!base.empty()) {
        ok = open_device(base);
    }
    if (!ok) {
        close();
        return false;
    }
    note_open(this);
    return true;
}

bool LineEndpoint::open_stdio() {
    stdio_ = true;
    return adopt(STDIN_FILENO, STDOUT_FILENO, false);
}

// Only what can be a line: a terminal, a socket or a FIFO, open both ways.
// One that is standard output is used as "-" is: the display moves off it.
bool LineEndpoint::open_descriptor(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) != O_RDWR) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !(S_ISSOCK(st.st_mode) || S_ISFIFO(st.st_mode) || isatty(fd))) return false;
    struct stat out {};
    stdio_ = fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == st.st_dev && out.st_ino == st.st_ino;
    return adopt(fd, fd, false);
}

bool LineEndpoint::open_device(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    return adopt(fd, fd, true);
}

bool LineEndpoint::open_tcp(const std::string& address) {
    const std::size_t colon = address.rfind(':');
    if (colon == std::string::npos) return false;
    std::string host = address.substr(0, colon);
    const std::string port = address.substr(colon + 1);
    long port_number = 0;
    if (!parse_decimal(port, 65535, port_number) || port_number == 0) return false;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty()) return false;

    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    struct addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) return false;

    int fd = -1;
    for (struct addrinfo* a = list; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        bool connected = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0;
        if (!connected && errno == EINPROGRESS) {
            struct pollfd p {fd, POLLOUT, 0};
            const Clock::time_point deadline = Clock::now() + milliseconds(TCP_CONNECT_MS);
            int r;
            do {
                r = poll(&p, 1, remaining_ms(deadline));
            } while (r < 0 && errno == EINTR);
            int err = 0;
            socklen_t len = sizeof err;
            connected = r == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        }
        if (!connected) {
            ::close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(list);
    if (fd < 0) return false;
    return adopt(fd, fd, true);
}

// Takes the descriptors into use: non-blocking (remembering the flags of
// descriptors that are not ours), terminals in raw mode.
bool LineEndpoint::adopt(int in_fd, int out_fd, bool owned) {
    in_fd_ = in_fd;
    out_fd_ = out_fd;
    owned_ = owned;
    const int fds[2] = {in_fd, out_fd};
    const int count = in_fd == out_fd ? 1 : 2;

    // Record every original first: standard input and output may share one
    // open file description.
    int flags[2] = {-1, -1};
    for (int i = 0; i < count; ++i) {
        flags[i] = fcntl(fds[i], F_GETFL);
        if (flags[i] < 0) return false;
        if (!owned) {
            SavedDescriptor saved {};
            saved.fd = fds[i];
            saved.has_flags = true;
            saved.flags = flags[i];
            flags_slot_[i] = tty_restore_record(saved);
        }
    }
    for (int i = 0; i < count; ++i) {
        if (fcntl(fds[i], F_SETFL, flags[i] | O_NONBLOCK) != 0) return false;
        if (!owned) fcntl(fds[i], F_SETFD, fcntl(fds[i], F_GETFD) | FD_CLOEXEC);
    }

    in_kind_ = kind_of(in_fd);
    out_kind_ = kind_of(out_fd);
    tx_ = pick_transmit_queue(out_fd, out_kind_, owned, *this);
    int ttys = 0;
    for (int i = 0; i < count; ++i) {
        if (!isatty(fds[i])) continue;
        const dev_t rdev = terminal_device(fds[i]);
        int index = ttys;
        if (ttys == 1 && tty_rdev_[0] == rdev) {
            index = 0;
        } else {
            if (!take_terminal(fds[i], ttys)) return false;
            tty_rdev_[ttys] = rdev;
            ++ttys;
        }
        if (fds[i] == out_fd) out_tty_ = index;
    }
    return true;
}

bool LineEndpoint::take_terminal(int fd, int index) {
    struct termios t {};
    if (tcgetattr(fd, &t) != 0) return false;
    SavedDescriptor saved {};
    saved.fd = fd;
    saved.has_termios = true;
    saved.termios = t;
    saved.termios.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    tty_slot_[index] = tty_restore_record(saved);
    tty_fd_[index] = fd;

    cfmakeraw(&t);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    if (locked_bps_ != 0) {
        cfsetispeed(&t, termios_speed(locked_bps_));
        cfsetospeed(&t, termios_speed(locked_bps_));
        rate_set_ = true;
    }
    t.c_cflag |= CREAD;
    t.c_cflag &= ~static_cast<tcflag_t>(HUPCL | CRTSCTS);
    // One byte satisfies a read; with O_NONBLOCK an empty line then answers
    // EAGAIN, so a read of 0 can only mean a hang-up.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &t) != 0) return false;
    tty_now_[index] = t;
    return true;
}

bool LineEndpoint::apply_termios(const struct termios& t) {
    bool ok = true;
    for (int i = 0; i < 2; ++i) {
        if (tty_fd_[i] < 0) continue;
        struct termios next = tty_now_[i];
        next.c_cflag = t.c_cflag;
        constexpr tcflag_t flow = IXON | IXOFF | IXANY;
        next.c_iflag = (next.c_iflag & ~flow) | (t.c_iflag & flow);
        cfsetispeed(&next, cfgetispeed(&t));
        cfsetospeed(&next, cfgetospeed(&t));
        if (tcsetattr(tty_fd_[i], TCSANOW, &next) == 0) {
            tty_now_[i] = next;
        } else {
            ok = false;
        }
    }
    return ok;
}

bool LineEndpoint::holds_controlling_terminal() const {
    // tcgetsid answers only for the caller's own controlling terminal.
    const pid_t session = getsid(0);
    for (int fd : tty_fd_) {
        if (fd >= 0 && tcgetsid(fd) == session) return true;
    }
    return false;
}

bool LineEndpoint::configure(uint32_t bps, int data_bits, char parity, int stop_bits) {
    if (tty_fd_[0] < 0) return true;
    const speed_t code = termios_speed(locked_bps_ != 0 ? locked_bps_ : bps);
    if (code == 0) return false;
    struct termios t = tty_now_[0];
    cfsetispeed(&t, code);
    cfsetospeed(&t, code);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    switch (data_bits) {
        case 5: t.c_cflag |= CS5; break;
        case 6: t.c_cflag |= CS6; break;
        case 7: t.c_cflag |= CS7; break;
        default: t.c_cflag |= CS8; break;
    }
    if (parity == 'E' || parity == 'e') t.c_cflag |= PARENB;
    if (parity == 'O' || parity == 'o') t.c_cflag |= PARENB | PARODD;
    // Mark and space: a parity bit that is always 1, or always 0.
    if (parity == 'M' || parity == 'm') t.c_cflag |= PARENB | CMSPAR | PARODD;
    if (parity == 'S' || parity == 's') t.c_cflag |= PARENB | CMSPAR;
    if (stop_bits == 2) t.c_cflag |= CSTOPB;
    if (!apply_termios(t)) return false;
    rate_set_ = true;
    return true;
}

// XON/XOFF on output comes with IXANY: any received byte restarts output
// stopped by XOFF. A peer that really sent XOFF sends nothing more until its
// XON, so its flow control still holds; but a line error that turns a byte
// into XOFF would otherwise hold this side's output, and with it every answer
// the peer is waiting for, until the port layer's XON override half a minute
// later, by which time the peer has backed up or given up. With IXANY the
// peer's next byte (data, or the request it repeats when no answer comes)
// releases it.
void LineEndpoint::set_flow(bool xon_transmit, bool xon_receive, bool rts_cts) {
    if (tty_fd_[0] < 0) return;
    struct termios t = tty_now_[0];
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    if (xon_transmit) t.c_iflag |= IXON | IXANY;
    if (xon_receive) t.c_iflag |= IXOFF;
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    if (rts_cts) t.c_cflag |= CRTSCTS;
    apply_termios(t);
}

void LineEndpoint::resume_output() {
    if (out_tty_ >= 0) tcflow(tty_fd_[out_tty_], TCOON);
}

void LineEndpoint::set_dtr(bool on) {
    if (in_kind_ != LineKind::SERIAL) return;
    int bits = TIOCM_DTR;
    ioctl(in_fd_, on ? TIOCMBIS : TIOCMBIC, &bits);
}

void LineEndpoint::fill(bool always) {
    if (in_fd_ < 0 || hung_up_) return;
    rx_head_ = rx_tail_ = 0;
    const Clock::time_point now = Clock::now();
    if (tx_ != nullptr) tx_->push_held(now);
    if (!always && now - empty_read_at_ < EMPTY_READ_GAP) return;
    const ssize_t n = ::read(in_fd_, rx_buf_, sizeof rx_buf_);
    if (n > 0) {
        rx_tail_ = static_cast<std::size_t>(n);
    } else if (n == 0 || is_hang_up_error(errno)) {
        mark_hung_up();
    } else {
        empty_read_at_ = now;
    }
}

std::size_t LineEndpoint::rx_count() {
    if (rx_head_ == rx_tail_) fill();
    return rx_tail_ - rx_head_;
}

int LineEndpoint::read_byte_after_fill() {
    if (rx_count() == 0) return -1;
    return rx_buf_[rx_head_++];
}

// The status of a line with nothing buffered, output on its way, a serial
// port's DCD or a far side due for a look.
LineStatus LineEndpoint::status_looks() {
    const bool rx_waiting = rx_count() > 0;
    const bool empty = tx_empty();
    return {rx_waiting, empty, carrier()};
}

std::size_t LineEndpoint::read(uint8_t* buf, std::size_t len) {
    const std::size_t n = std::min(len, rx_count());
    std::memcpy(buf, rx_buf_ + rx_head_, n);
    rx_head_ += n;
    return n;
}

void LineEndpoint::purge_input() {
    rx_head_ = rx_tail_ = 0;
    if (in_fd_ < 0) return;
    if (in_kind_ == LineKind::SERIAL) {
        tcflush(in_fd_, TCIFLUSH);
        return;
    }
    for (int i = 0; i < PURGE_READS && !hung_up_; ++i) {
        fill(true);
        if (rx_tail_ == 0) break;
        rx_head_ = rx_tail_ = 0;
    }
}

std::size_t LineEndpoint::write(const uint8_t* buf, std::size_t len) {
    if (out_fd_ < 0 || len == 0) return 0;
    if (hung_up_ || tx_dead_) return len;
    return tx_->write(buf, len);
}

bool LineEndpoint::tx_empty() { return tx_ == nullptr || tx_->empty(); }

void LineEndpoint::purge_output() {
    if (tx_ != nullptr) tx_->purge();
}

// Nothing will take output any more; what is still to read is read before
// the carrier goes.
void LineEndpoint::output_failed() {
    tx_dead_ = true;
    if (input_pending(in_fd_) == 0) mark_hung_up();
}

// A pty has no rate of its own: only one the program (or a locked rate) set
// on it is a line rate.
uint32_t LineEndpoint::output_rate() const {
    if (out_tty_ < 0 || !rate_set_) return 0;
    return speed_bps(cfgetospeed(&tty_now_[out_tty_]));
}

uint32_t LineEndpoint::terminal_rate() const { return speed_bps(cfgetospeed(&tty_now_[0])); }

// Looks (at most every FAR_SIDE_REFRESH) whether the far side of a pty,
// socket or pipe has gone: a hang-up, end of file or reset with nothing left
// to read ends the carrier; an error on the output makes writes go nowhere.
// Serves the cases where no read or write would tell: received bytes still
// buffered, output queued on a reset connection.
void LineEndpoint::watch_far_side() {
    if (in_fd_ < 0 || hung_up_ || in_kind_ == LineKind::SERIAL) return;
    const Clock::time_point now = coarse_now();
    if (now - far_side_seen_at_ < FAR_SIDE_REFRESH) return;
    far_side_seen_at_ = now;
    struct pollfd p[2] = {{in_fd_, POLLIN | POLLRDHUP, 0}, {out_fd_, 0, 0}};
    const int count = out_fd_ != in_fd_ ? 2 : 1;
    if (poll(p, static_cast<nfds_t>(count), 0) <= 0) return;
    if ((p[0].revents & (POLLHUP | POLLERR | POLLRDHUP)) != 0 && input_pending(in_fd_) == 0) mark_hung_up();
    const short out_events = count == 2 ? p[1].revents : p[0].revents;
    if ((out_events & POLLERR) != 0 || (count == 2 && (out_events & POLLHUP) != 0)) tx_dead_ = true;
}

bool LineEndpoint::carrier() {
    if (in_fd_ < 0) return false;
    if (in_kind_ == LineKind::SERIAL && !hung_up_) {
        const Clock::time_point now = coarse_now();
        if (rx_head_ == rx_tail_ || now - dcd_read_at_ >= DCD_REFRESH) {
            int bits = 0;
            if (ioctl(in_fd_, TIOCMGET, &bits) == 0) {
                dcd_ = (bits & TIOCM_CAR) != 0;
            } else if (is_hang_up_error(errno)) {
                mark_hung_up();
            }
            dcd_read_at_ = now;
        }
        if (!hung_up_) return dcd_;
    }
    if (rx_head_ == rx_tail_) {
        fill();
    } else if ((++carrier_looks_ & 63) == 0) {
        // The bytes still buffered must not hide a far side that has gone;
        // the carrier is asked about for every byte read, the far side
        // looked at every 64th time at most.
        watch_far_side();
    }
    return !hung_up_;
}

bool LineEndpoint::wait(LineEvent event, int32_t cs) {
    if (in_fd_ < 0) return false;
    // Before any wait the gathered output goes: the answer waited for may
    // be the far side's to it.
    tx_->push();
    const Clock::time_point deadline = Clock::now() + milliseconds(cs > 0 ? int64_t{cs} * 10 : 0);
    switch (event) {
        case LineEvent::RX_READY: return wait_rx(deadline);
        case LineEvent::TX_ROOM: return tx_->wait_room(deadline);
        case LineEvent::TX_EMPTY: return tx_->wait_empty(deadline);
    }
    return false;
}

// While input is awaited, gathered output the line could not take yet is
// written as it takes it.
bool LineEndpoint::wait_rx(Clock::time_point deadline) {
    if (hung_up_ || rx_head_ != rx_tail_) return true;
    for (;;) {
        const bool staged = tx_->has_gathered() && !tx_dead_;
        const bool watch_out = staged && tx_->polls_for_room();
        struct pollfd p[2] = {{in_fd_, POLLIN, 0}, {out_fd_, POLLOUT, 0}};
        const nfds_t count = watch_out && out_fd_ != in_fd_ ? 2 : 1;
        if (watch_out && out_fd_ == in_fd_) p[0].events |= POLLOUT;
        int timeout = remaining_ms(deadline);
        if (staged && !watch_out) timeout = std::min(timeout, static_cast<int>(TransmitQueue::TX_EMPTY_POLL.count()));
        const int r = poll(p, count, timeout);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) {
            if (remaining_ms(deadline) == 0) return false;
            tx_->push();
            continue;
        }
        const short out_events = count == 2 ? p[1].revents : static_cast<short>(p[0].revents & POLLOUT);
        if (out_events != 0) tx_->push();
        if ((p[0].revents & ~POLLOUT) != 0) {
            empty_read_at_ = {};
            return true;
        }
    }
}

// Output still queued leaves before the settings go back (a restored rate
// would garble it), within a limit so that a line held by flow control
// cannot keep the program from ending.
void LineEndpoint::drain_before_close() {
    if (tx_ != nullptr) tx_->drain(Clock::now() + CLOSE_DRAIN_LIMIT, owned_);
}

void LineEndpoint::close(bool inherited_too) {
    if (inherited_too) owned_ = true;
    if (in_fd_ >= 0) drain_before_close();
    if (tx_ != nullptr && out_fd_ >= 0) tx_->release(owned_);
    tx_.reset();
    note_closed(this);
    for (int i = 1; i >= 0; --i) {
        tty_restore_release(tty_slot_[i]);
        tty_restore_release(flags_slot_[i]);
        tty_slot_[i] = -1;
        flags_slot_[i] = -1;
        tty_fd_[i] = -1;
        tty_rdev_[i] = 0;
    }
    if (owned_) {
        if (out_fd_ >= 0 && out_fd_ != in_fd_) ::close(out_fd_);
        if (in_fd_ >= 0) ::close(in_fd_);
    }
    in_fd_ = out_fd_ = -1;
    owned_ = stdio_ = hung_up_ = tx_dead_ = false;
    empty_read_at_ = Clock::time_point{};
    out_tty_ = -1;
    locked_bps_ = 0;
    rate_set_ = false;
    far_side_seen_at_ = Clock::time_point{};
    in_kind_ = out_kind_ = LineKind::STREAM;
    rx_head_ = rx_tail_ = 0;
    dcd_ = true;
}

}  // namespace krt::host
