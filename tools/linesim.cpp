// linesim: two pseudo-terminals joined by a simulated serial line.
//
// Prints "<slaveA> <slaveB>\n" on standard output, then carries bytes between
// the two pty masters until the time limit, a carrier drop or SIGTERM/SIGINT.
// At exit it prints one line on standard error:
//   "linesim: a->b N bytes, b->a M bytes, corrupted C (a->b X, b->a Y), end REASON"
// where the byte counts are bytes delivered to the other side and REASON is
// one of time-limit, drop-bytes, drop-seconds, signal.
//
// Each direction is one byte FIFO passing through three stages:
//   waiting  read from the source master, not yet on the wire
//   flight   on the wire, delivered once the one-way latency has passed
//   ready    due at the destination, written as fast as the destination takes it
// The line rate (10 bits per byte) paces waiting -> flight. While a rate is
// set, only about 100 ms of line time is taken from the source ahead of the
// wire, so a sender feels the line's pace (the pty's own buffer of some
// kilobytes still sits in front, unlike a UART). Corruption is applied as
// bytes are read; its positions depend only on the byte count and the seed.
//
// Two more line kinds, each way alike:
//   bursty delivery (--gap-ms N --gap-every M): after every M bytes delivered
//     the destination gets nothing for N ms, as from a USB adapter's frames,
//     a TCP serial server or a loaded host; what comes meanwhile waits.
//   a slow reader (--reader-bytes-per-second R): the source is read at most
//     R bytes a second, in reads of at most --reader-chunk bytes (4096), and
//     only while fewer than --reader-queue bytes (65536) wait here, as a
//     relay slower than its sender reads; the sender meets a full pty.
//
// One slave descriptor of each pty stays open here, so programs can close and
// reopen their end without the master reporting a hang-up, and the pty keeps
// its settings between programs. A carrier drop closes everything: the slave
// users then read end-of-file or EIO, as after a modem hang-up, once they
// have read the bytes delivered before the drop.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Nanos = int64_t;
constexpr Nanos kNanosPerSecond = 1'000'000'000;
constexpr Nanos kNanosPerMilli = 1'000'000;
// Bits per byte on the line (start, 8 data, stop) times nanoseconds per second:
// `rate` bytes take exactly this many nanoseconds at `rate` bits per second.
constexpr uint64_t kTenSecondsNanos = 10 * kNanosPerSecond;
constexpr uint64_t kMaxRate = 100'000'000;
// Timed work (sending, landing after the latency) runs on a grid of this step,
// so both directions and both stages share wake-ups and the rate stays low.
constexpr Nanos kTick = 2 * kNanosPerMilli;
// A pty master may report POLLOUT while a write still fails with EAGAIN, so a
// blocked destination is retried on a timer that backs off while it stays full.
constexpr Nanos kRetryFirst = kNanosPerMilli;
constexpr Nanos kRetryLongest = 16 * kNanosPerMilli;
constexpr size_t kReadChunk = 64 * 1024;

Nanos on_grid(Nanos t) { return (t + kTick - 1) / kTick * kTick; }

Nanos now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

enum class ErrorsDir { BOTH, AB, BA };

struct Options {
  uint64_t rate = 0;  // bits per second, 0 = unthrottled
  Nanos latency = 0;
  uint64_t seed = 1;
  double error_rate = 0.0;
  double burst_rate = 0.0;
  uint64_t burst_len = 8;
  ErrorsDir errors_dir = ErrorsDir::BOTH;
  std::optional<uint64_t> drop_after_bytes;
  std::optional<Nanos> drop_after;
  std::optional<Nanos> time_limit;
  Nanos gap = 0;
  uint64_t gap_every = 0;
  uint64_t reader_rate = 0;  // bytes per second, 0 = as fast as the source writes
  uint64_t reader_chunk = 4096;
  uint64_t reader_queue = 64 * 1024;
};

void print_usage() {
  std::fputs(
      "usage: linesim [--rate BPS] [--latency MS] [--seed N] [--error-rate P]\n"
      "               [--burst-rate P] [--burst-len N] [--errors-dir ab|ba|both]\n"
      "               [--drop-after-bytes N] [--drop-after-seconds T] [--time-limit T]\n"
      "               [--gap-ms N --gap-every M] [--reader-bytes-per-second R]\n"
      "               [--reader-chunk N] [--reader-queue N]\n"
      "Prints \"<ptyA> <ptyB>\" and joins the two ptys by a simulated line.\n"
      "  --rate BPS              line rate, 10 bits per byte, each way (0 = unthrottled)\n"
      "  --latency MS            one-way latency in milliseconds\n"
      "  --seed N                seed of the corruption generator (default 1)\n"
      "  --error-rate P          probability per byte of corrupting that byte\n"
      "  --burst-rate P          probability per byte of starting a corrupted burst\n"
      "  --burst-len N           bytes in a burst (default 8)\n"
      "  --errors-dir D          corrupt only a->b, only b->a, or both (default)\n"
      "  --drop-after-bytes N    hang up both sides after N bytes delivered in total\n"
      "  --drop-after-seconds T  hang up both sides T seconds after start\n"
      "  --time-limit T          exit (hanging up) T seconds after start\n"
      "  --gap-ms N              bursty delivery: a pause of N ms ...\n"
      "  --gap-every M           ... after every M bytes delivered, each way\n"
      "  --reader-bytes-per-second R  read each source at most R bytes a second\n"
      "  --reader-chunk N        in reads of at most N bytes (default 4096)\n"
      "  --reader-queue N        while fewer than N bytes wait here (default 65536)\n",
      stderr);
}

bool parse_u64(std::string_view text, uint64_t& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end && !text.empty();
}

bool parse_double(std::string_view text, double& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end && !text.empty() && std::isfinite(out);
}

bool parse_probability(std::string_view text, double& out) {
  return parse_double(text, out) && out >= 0.0 && out <= 1.0;
}

bool parse_seconds(std::string_view text, Nanos scale, Nanos& out) {
  double value = 0.0;
  if (!parse_double(text, value) || value < 0.0 || value > 1e7) return false;
  out = static_cast<Nanos>(std::llround(value * static_cast<double>(scale)));
  return true;
}

// Accepts "--name value" and "--name=value". Returns false after printing why.
bool parse_options(int argc, char** argv, Options& opt) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      print_usage();
      std::exit(0);
    }
    std::string_view name = arg;
    std::optional<std::string_view> value;
    if (auto eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    } else if (i + 1 < argc) {
      value = argv[++i];
    }
    if (!value) {
      std::fprintf(stderr, "linesim: %s needs a value\n", argv[i]);
      return false;
    }
    bool ok = true;
    Nanos nanos = 0;
    uint64_t count = 0;
    if (name == "--rate") {
      ok = parse_u64(*value, opt.rate) && opt.rate <= kMaxRate;
    } else if (name == "--latency") {
      ok = parse_seconds(*value, kNanosPerMilli, opt.latency);
    } else if (name == "--seed") {
      ok = parse_u64(*value, opt.seed);
    } else if (name == "--error-rate") {
      ok = parse_probability(*value, opt.error_rate);
    } else if (name == "--burst-rate") {
      ok = parse_probability(*value, opt.burst_rate);
    } else if (name == "--burst-len") {
      ok = parse_u64(*value, opt.burst_len) && opt.burst_len > 0;
    } else if (name == "--errors-dir") {
      if (*value == "both") {
        opt.errors_dir = ErrorsDir::BOTH;
      } else if (*value == "ab") {
        opt.errors_dir = ErrorsDir::AB;
      } else if (*value == "ba") {
        opt.errors_dir = ErrorsDir::BA;
      } else {
        ok = false;
      }
    } else if (name == "--drop-after-bytes") {
      ok = parse_u64(*value, count);
      opt.drop_after_bytes = count;
    } else if (name == "--drop-after-seconds") {
      ok = parse_seconds(*value, kNanosPerSecond, nanos);
      opt.drop_after = nanos;
    } else if (name == "--gap-ms") {
      ok = parse_seconds(*value, kNanosPerMilli, opt.gap);
    } else if (name == "--gap-every") {
      ok = parse_u64(*value, opt.gap_every) && opt.gap_every > 0;
    } else if (name == "--reader-bytes-per-second") {
      ok = parse_u64(*value, opt.reader_rate) && opt.reader_rate <= kMaxRate;
    } else if (name == "--reader-chunk") {
      ok = parse_u64(*value, opt.reader_chunk) && opt.reader_chunk > 0 && opt.reader_chunk <= kReadChunk;
    } else if (name == "--reader-queue") {
      ok = parse_u64(*value, opt.reader_queue) && opt.reader_queue > 0;
    } else if (name == "--time-limit") {
      ok = parse_seconds(*value, kNanosPerSecond, nanos);
      opt.time_limit = nanos;
    } else {
      std::fprintf(stderr, "linesim: unknown option %.*s\n", static_cast<int>(name.size()),
                   name.data());
      print_usage();
      return false;
    }
    if (!ok) {
      std::fprintf(stderr, "linesim: bad value for %.*s: %.*s\n", static_cast<int>(name.size()),
                   name.data(), static_cast<int>(value->size()), value->data());
      return false;
    }
  }
  if ((opt.gap > 0) != (opt.gap_every > 0)) {
    std::fputs("linesim: --gap-ms and --gap-every go together\n", stderr);
    return false;
  }
  return true;
}

// splitmix64: small, fast and identical on every platform, so a seed always
// gives the same corruption.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in (0, 1].
  double unit() { return static_cast<double>((next() >> 11) + 1) * 0x1.0p-53; }

 private:
  uint64_t state_;
};

// Corrupts a byte stream: each byte independently with probability
// `error_rate`, and from each byte with probability `burst_rate` a run of
// `burst_len` bytes. A corrupted byte is XORed with a non-zero value, so it
// always changes. Gaps between events are drawn geometrically, so clean
// stretches are skipped without a draw per byte.
class Corruptor {
 public:
  Corruptor(uint64_t seed, double error_rate, double burst_rate, uint64_t burst_len)
      : rng_(seed),
        error_rate_(error_rate),
        burst_rate_(burst_rate),
        burst_len_(burst_len),
        until_error_(gap(error_rate)),
        until_burst_(gap(burst_rate)) {}

  void apply(std::span<uint8_t> bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
      if (burst_left_ == 0) {
        uint64_t skip = std::min<uint64_t>({until_error_, until_burst_, bytes.size() - i});
        until_error_ -= skip;
        until_burst_ -= skip;
        i += skip;
        if (i == bytes.size()) break;
      }
      bool hit = false;
      if (until_burst_ == 0) {
        burst_left_ = burst_len_;
        until_burst_ = gap(burst_rate_);
      } else {
        --until_burst_;
      }
      if (until_error_ == 0) {
        hit = true;
        until_error_ = gap(error_rate_);
      } else {
        --until_error_;
      }
      if (burst_left_ > 0) {
        hit = true;
        --burst_left_;
      }
      if (hit) {
        bytes[i] ^= static_cast<uint8_t>(1 + rng_.next() % 255);
        ++corrupted_;
      }
      ++i;
    }
  }

  uint64_t corrupted() const { return corrupted_; }

 private:
  // Clean bytes before the next event.
  uint64_t gap(double p) {
    constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
    if (p <= 0.0) return kNever;
    if (p >= 1.0) return 0;
    double g = std::floor(std::log(rng_.unit()) / std::log1p(-p));
    return g >= 1.8e19 ? kNever : static_cast<uint64_t>(g);
  }

  Rng rng_;
  double error_rate_;
  double burst_rate_;
  uint64_t burst_len_;
  uint64_t until_error_;
  uint64_t until_burst_;
  uint64_t burst_left_ = 0;
  uint64_t corrupted_ = 0;
};

// Fixed-capacity byte FIFO handing out contiguous spans for read(2)/write(2).
class ByteRing {
 public:
  explicit ByteRing(size_t capacity) : buf_(capacity) {}
  size_t size() const { return count_; }
  size_t space() const { return buf_.size() - count_; }
  std::span<uint8_t> free_span() {
    if (count_ == buf_.size()) return {};
    size_t tail = (head_ + count_) % buf_.size();
    size_t end = tail >= head_ ? buf_.size() : head_;
    return {buf_.data() + tail, end - tail};
  }
  void commit(size_t n) { count_ += n; }
  std::span<const uint8_t> used_span() const {
    size_t len = std::min(count_, buf_.size() - head_);
    return {buf_.data() + head_, len};
  }
  void consume(size_t n) {
    head_ = (head_ + n) % buf_.size();
    count_ -= n;
    if (count_ == 0) head_ = 0;
  }

 private:
  std::vector<uint8_t> buf_;
  size_t head_ = 0;
  size_t count_ = 0;
};

struct Mark {
  Nanos time;
  size_t count;
};

// One direction of the line: source master -> FIFO -> destination master.
class Direction {
 public:
  Direction(int from, int to, const Options& opt, bool corrupt, uint64_t seed)
      : from_(from),
        to_(to),
        rate_(opt.rate),
        latency_(opt.latency),
        ring_(ring_capacity(opt)),
        waiting_cap_(waiting_capacity(opt.rate)),
        corruptor_(seed, corrupt ? opt.error_rate : 0.0, corrupt ? opt.burst_rate : 0.0,
                   opt.burst_len),
        corrupting_(corrupt && (opt.error_rate > 0.0 || opt.burst_rate > 0.0)),
        gap_(opt.gap),
        gap_every_(opt.gap_every),
        reader_rate_(opt.reader_rate),
        reader_chunk_(opt.reader_chunk),
        reader_queue_(opt.reader_queue) {}

  // With a rate set, the source is read again only once half of what was
  // taken is on the wire, so reads come in useful sizes rather than per byte.
  // A slow reader reads only when its next read is due and its queue has room.
  bool wants_input(Nanos now) const {
    if (reader_rate_ != 0 && (now < next_read_at_ || ring_.size() >= reader_queue_)) return false;
    return ring_.space() > 0 && (rate_ == 0 || waiting_bytes_ <= waiting_cap_ / 2);
  }

  // Reads what the source has. Returns nullptr, or why the source failed.
  const char* read_source(Nanos now) {
    std::span<uint8_t> span = ring_.free_span();
    size_t want = std::min(span.size(), kReadChunk);
    if (rate_ != 0) want = std::min(want, waiting_cap_ - waiting_bytes_);
    if (reader_rate_ != 0) {
      want = std::min<size_t>({want, reader_chunk_, reader_queue_ - std::min(reader_queue_, ring_.size())});
    }
    if (want == 0) return nullptr;
    ssize_t got = read(from_, span.data(), want);
    if (got < 0) {
      return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? nullptr
                                                                        : std::strerror(errno);
    }
    if (got == 0) return "end of file";
    size_t n = static_cast<size_t>(got);
    if (reader_rate_ != 0) {
      next_read_at_ = now + static_cast<Nanos>(n * static_cast<uint64_t>(kNanosPerSecond) / reader_rate_);
    }
    if (corrupting_) corruptor_.apply(span.first(n));
    ring_.commit(n);
    push_mark(waiting_, now, n);
    waiting_bytes_ += n;
    return nullptr;
  }

  // Moves bytes along the line up to `now`.
  void advance(Nanos now) {
    while (!waiting_.empty()) {
      Mark& m = waiting_.front();
      size_t n = m.count;
      Nanos done = m.time;
      if (rate_ != 0) {
        if (m.time > idle_at_) {  // line idle when this byte arrived
          epoch_ = m.time;
          sent_ = 0;
        }
        // Clamped so the product below stays within 64 bits for any allowed rate.
        uint64_t elapsed =
            static_cast<uint64_t>(std::clamp<Nanos>(now - epoch_, 0, 20 * kNanosPerSecond));
        uint64_t finished = elapsed * rate_ / kTenSecondsNanos;
        if (finished <= sent_) break;
        n = static_cast<size_t>(std::min<uint64_t>(m.count, finished - sent_));
        sent_ += n;
        done = epoch_ + completion(sent_);
        idle_at_ = done;
        if (sent_ >= rate_) {  // rate bytes take exactly ten seconds
          epoch_ += static_cast<Nanos>(kTenSecondsNanos);
          sent_ -= rate_;
        }
      }
      push_mark(flight_, done + latency_, n);
      waiting_bytes_ -= n;
      m.count -= n;
      if (m.count == 0) waiting_.pop_front();
    }
    while (!flight_.empty() && flight_.front().time <= now) {
      ready_ += flight_.front().count;
      flight_.pop_front();
    }
  }

  // Writes ready bytes, at most `budget`. Returns the count written; sets
  // the retry timer when the destination is full.
  size_t deliver(Nanos now, uint64_t budget) {
    size_t total = 0;
    while (ready_ > 0 && budget > 0) {
      if (retry_at_ && now < *retry_at_) break;
      if (gap_every_ != 0 && now < gap_until_) break;
      std::span<const uint8_t> span = ring_.used_span();
      size_t n = static_cast<size_t>(std::min<uint64_t>({span.size(), ready_, budget}));
      if (gap_every_ != 0) n = static_cast<size_t>(std::min<uint64_t>(n, gap_every_ - since_gap_));
      ssize_t put = write(to_, span.data(), n);
      if (put > 0) {
        size_t k = static_cast<size_t>(put);
        ring_.consume(k);
        ready_ -= k;
        budget -= k;
        total += k;
        carried_ += k;
        if (gap_every_ != 0 && (since_gap_ += k) >= gap_every_) {
          since_gap_ = 0;
          gap_until_ = now + gap_;
        }
        retry_at_.reset();
        retry_delay_ = kRetryFirst;
        continue;
      }
      if (put < 0 && errno == EINTR) continue;
      // EAGAIN: destination full; anything else: try again later rather than spin.
      retry_at_ = now + retry_delay_;
      retry_delay_ = std::min(retry_delay_ * 2, kRetryLongest);
      break;
    }
    return total;
  }

  // The next time this direction has something to do, if any.
  std::optional<Nanos> next_event(Nanos now) const {
    std::optional<Nanos> t;
    auto consider = [&t](Nanos when) { t = t ? std::min(*t, when) : when; };
    if (!waiting_.empty() && rate_ != 0) {
      const Mark& m = waiting_.front();
      Nanos next_done = m.time > idle_at_ ? m.time + completion(1) : epoch_ + completion(sent_ + 1);
      consider(on_grid(std::max(next_done, now + 1)));
    }
    if (!flight_.empty()) consider(on_grid(flight_.front().time));
    if (ready_ > 0 && retry_at_) consider(*retry_at_);
    if (ready_ > 0 && gap_until_ > now) consider(gap_until_);
    if (reader_rate_ != 0 && next_read_at_ > now && ring_.size() < reader_queue_) consider(next_read_at_);
    return t;
  }

  bool output_pending(Nanos now) const { return ready_ > 0 && !retry_at_ && gap_until_ <= now; }
  uint64_t carried() const { return carried_; }
  uint64_t corrupted() const { return corruptor_.corrupted(); }

 private:
  static size_t waiting_capacity(uint64_t rate) {
    // About 100 ms of line time: enough to ride out a late wake-up of the
    // pty's own buffer work on a busy machine without the line running dry.
    return std::max<size_t>(256, static_cast<size_t>(rate / 10 / 10));
  }
  static size_t ring_capacity(const Options& opt) {
    // Room for twice the bytes in flight, so latency never throttles the line.
    double in_flight = static_cast<double>(opt.rate) / 10.0 *
                       static_cast<double>(opt.latency) / static_cast<double>(kNanosPerSecond);
    size_t want = static_cast<size_t>(std::min(2.0 * in_flight, 64.0 * 1024 * 1024));
    return std::max<size_t>(want, 1024 * 1024);
  }
  // Nanoseconds from the start of a busy stretch until byte k of it is sent.
  Nanos completion(uint64_t k) const {
    return static_cast<Nanos>((k * kTenSecondsNanos + rate_ - 1) / rate_);
  }
  static void push_mark(std::deque<Mark>& marks, Nanos time, size_t n) {
    if (!marks.empty() && marks.back().time == time) {
      marks.back().count += n;
    } else {
      marks.push_back({time, n});
    }
  }

  int from_;
  int to_;
  uint64_t rate_;
  Nanos latency_;
  ByteRing ring_;
  size_t waiting_cap_;
  Corruptor corruptor_;
  bool corrupting_;
  std::deque<Mark> waiting_;
  std::deque<Mark> flight_;
  size_t waiting_bytes_ = 0;
  size_t ready_ = 0;
  Nanos idle_at_ = std::numeric_limits<Nanos>::min();
  Nanos epoch_ = 0;
  uint64_t sent_ = 0;
  std::optional<Nanos> retry_at_;
  Nanos retry_delay_ = kRetryFirst;
  uint64_t carried_ = 0;
  Nanos gap_;
  uint64_t gap_every_;
  uint64_t since_gap_ = 0;  // bytes delivered since the last gap
  Nanos gap_until_ = 0;
  uint64_t reader_rate_;
  size_t reader_chunk_;
  size_t reader_queue_;
  Nanos next_read_at_ = 0;
};

struct Pty {
  int master = -1;
  int slave = -1;  // held open so the master never sees a hang-up
  std::string path;
};

bool open_pty(Pty& pty) {
  pty.master = posix_openpt(O_RDWR | O_NOCTTY);
  if (pty.master < 0 || grantpt(pty.master) != 0 || unlockpt(pty.master) != 0) return false;
  const char* name = ptsname(pty.master);
  if (name == nullptr) return false;
  pty.path = name;
  pty.slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pty.slave < 0) return false;
  termios tio{};
  if (tcgetattr(pty.slave, &tio) != 0) return false;
  cfmakeraw(&tio);
  if (tcsetattr(pty.slave, TCSANOW, &tio) != 0) return false;
  int flags = fcntl(pty.master, F_GETFL);
  return flags >= 0 && fcntl(pty.master, F_SETFL, flags | O_NONBLOCK) == 0 &&
         fcntl(pty.master, F_SETFD, FD_CLOEXEC) == 0;
}

void close_pty(Pty& pty) {
  if (pty.master >= 0) close(pty.master);
  if (pty.slave >= 0) close(pty.slave);
  pty.master = pty.slave = -1;
}

volatile std::sig_atomic_t g_stop_signal = 0;

void on_stop_signal(int sig) { g_stop_signal = sig; }

// Blocks the stop signals outside ppoll, so one arriving between the checks
// and the wait still ends the wait. Returns the mask to wait with.
sigset_t install_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sigset_t stop_set;
  sigemptyset(&stop_set);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    sigaction(sig, &sa, nullptr);
    sigaddset(&stop_set, sig);
  }
  signal(SIGPIPE, SIG_IGN);
  sigset_t old_mask;
  sigprocmask(SIG_BLOCK, &stop_set, &old_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigdelset(&old_mask, sig);
  return old_mask;
}

// Bytes already delivered stay readable after the carrier drops, as in a
// modem's receive buffer, so the hang-up waits until both ends have read
// their input (at most kDrainLimit). The pty moves written bytes into the
// reader's queue a little later, so the queues must stay empty for a while.
constexpr Nanos kDrainLimit = 2 * kNanosPerSecond;
constexpr Nanos kDrainQuiet = 50 * kNanosPerMilli;
constexpr Nanos kDrainPoll = 5 * kNanosPerMilli;

void wait_until_read(const Pty& a, const Pty& b, const sigset_t& wait_mask) {
  const Nanos limit = now_ns() + kDrainLimit;
  // -1: the queues were not empty at the last look.
  Nanos quiet_since = -1;
  for (Nanos now = now_ns(); now < limit && g_stop_signal == 0; now = now_ns()) {
    int queued_a = 0;
    int queued_b = 0;
    if (ioctl(a.slave, FIONREAD, &queued_a) != 0 || ioctl(b.slave, FIONREAD, &queued_b) != 0) {
      return;
    }
    if (queued_a != 0 || queued_b != 0) {
      quiet_since = -1;
    } else if (quiet_since < 0) {
      quiet_since = now;
    } else if (now - quiet_since >= kDrainQuiet) {
      return;
    }
    timespec pause{0, static_cast<long>(kDrainPoll)};
    ppoll(nullptr, 0, &pause, &wait_mask);
  }
}

// Each direction draws from its own stream, so its damage does not depend on
// how the two directions' reads interleave.
uint64_t mix_seed(uint64_t seed, uint64_t stream) {
  return Rng(seed ^ (stream * 0xD1B54A32D192ED03ull)).next();
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!parse_options(argc, argv, opt)) return 2;

  sigset_t wait_mask = install_signals();
  Pty a;
  Pty b;
  if (!open_pty(a) || !open_pty(b)) {
    std::fprintf(stderr, "linesim: cannot set up a pty: %s\n", std::strerror(errno));
    return 1;
  }
  std::printf("%s %s\n", a.path.c_str(), b.path.c_str());
  std::fflush(stdout);

  const Nanos start = now_ns();
  Direction ab(a.master, b.master, opt, opt.errors_dir != ErrorsDir::BA, mix_seed(opt.seed, 1));
  Direction ba(b.master, a.master, opt, opt.errors_dir != ErrorsDir::AB, mix_seed(opt.seed, 2));

  const char* reason = nullptr;
  while (reason == nullptr) {
    Nanos now = now_ns();
    if (opt.time_limit && now - start >= *opt.time_limit) {
      reason = "time-limit";
      break;
    }
    if (opt.drop_after && now - start >= *opt.drop_after) {
      reason = "drop-seconds";
      break;
    }
    ab.advance(now);
    ba.advance(now);
    uint64_t budget = std::numeric_limits<uint64_t>::max();
    if (opt.drop_after_bytes) budget = *opt.drop_after_bytes - (ab.carried() + ba.carried());
    budget -= ab.deliver(now, budget);
    ba.deliver(now, budget);
    if (opt.drop_after_bytes && ab.carried() + ba.carried() >= *opt.drop_after_bytes) {
      reason = "drop-bytes";
      break;
    }

    std::optional<Nanos> deadline;
    auto consider = [&deadline](std::optional<Nanos> when) {
      if (when) deadline = deadline ? std::min(*deadline, *when) : *when;
    };
    consider(ab.next_event(now));
    consider(ba.next_event(now));
    if (opt.time_limit) consider(start + *opt.time_limit);
    if (opt.drop_after) consider(start + *opt.drop_after);
    // A delivery that has just made progress is tried again at once.
    if (ab.output_pending(now) || ba.output_pending(now)) consider(now);

    pollfd fds[2] = {{a.master, static_cast<short>(ab.wants_input(now) ? POLLIN : 0), 0},
                     {b.master, static_cast<short>(ba.wants_input(now) ? POLLIN : 0), 0}};
    timespec timeout{};
    timespec* timeout_ptr = nullptr;
    if (deadline) {
      Nanos wait = std::max<Nanos>(*deadline - now, 0);
      timeout.tv_sec = static_cast<time_t>(wait / kNanosPerSecond);
      timeout.tv_nsec = static_cast<long>(wait % kNanosPerSecond);
      timeout_ptr = &timeout;
    }
    int ready = ppoll(fds, 2, timeout_ptr, &wait_mask);
    if (g_stop_signal != 0) {
      reason = "signal";
      break;
    }
    if (ready < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "linesim: poll: %s\n", std::strerror(errno));
      reason = "error";
      break;
    }
    now = now_ns();
    // Our own slave descriptors keep the masters from hanging up, so an error
    // here is a real fault rather than a program closing its end.
    const char* failure = nullptr;
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && (failure = ab.read_source(now))) {
      std::fprintf(stderr, "linesim: read from a: %s\n", failure);
      reason = "error";
    }
    if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && (failure = ba.read_source(now))) {
      std::fprintf(stderr, "linesim: read from b: %s\n", failure);
      reason = "error";
    }
  }

  if (std::string_view(reason).starts_with("drop")) wait_until_read(a, b, wait_mask);
  close_pty(a);
  close_pty(b);
  std::fprintf(stderr,
               "linesim: a->b %llu bytes, b->a %llu bytes, corrupted %llu (a->b %llu, b->a %llu), "
               "end %s\n",
               static_cast<unsigned long long>(ab.carried()),
               static_cast<unsigned long long>(ba.carried()),
               static_cast<unsigned long long>(ab.corrupted() + ba.corrupted()),
               static_cast<unsigned long long>(ab.corrupted()),
               static_cast<unsigned long long>(ba.corrupted()), reason);
  return std::string_view(reason) == "error" ? 1 : 0;
}
