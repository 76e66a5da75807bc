// A TCP socket's transmit queue: what the kernel has not sent yet
// (SIOCOUTQNSD), at most TCP_UNSENT_AHEAD of it; output is gathered and goes
// out with Nagle's rule off. Sent is on the wire: nothing can be taken back.
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <thread>

#include "host/line/transmit_queue.h"

namespace krt::host {
namespace {

class TcpQueue final : public TransmitQueue {
public:
    TcpQueue(int fd, bool owned, TransmitLine& line) : TransmitQueue(fd, line) { setup(owned); }

    // A TCP socket without TCP_NOTSENT_LOWAT polls writable while it is over
    // the unsent limit: there a wait for room looks again every millisecond.
    bool polls_for_room() const override { return lowat_; }

    // A handed socket is the caller's again after us, with its own options.
    void release(bool owned) override {
        if (owned) return;
        if (nodelay_was_ >= 0) setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &nodelay_was_, sizeof nodelay_was_);
        if (lowat_was_ >= 0) setsockopt(fd_, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &lowat_was_, sizeof lowat_was_);
    }

private:
    // Protocol replies are small and must leave at once, and a block handed
    // over whole must not wait for the far side's delayed acknowledgement:
    // Nagle's rule goes off. TCP_NOTSENT_LOWAT makes the socket poll
    // writable only while less than the unsent limit waits in it, so a wait
    // for room is one poll.
    void setup(bool owned) {
        if (!owned) {
            socklen_t len = sizeof nodelay_was_;
            if (getsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &nodelay_was_, &len) != 0) nodelay_was_ = -1;
            len = sizeof lowat_was_;
            if (getsockopt(fd_, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &lowat_was_, &len) != 0) lowat_was_ = -1;
        }
        const int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const int lowat = TCP_UNSENT_AHEAD;
        lowat_ = setsockopt(fd_, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &lowat, sizeof lowat) == 0;
    }

    bool gathers() const override { return true; }

    // Room while less than the limit waits unsent: a gathered write then
    // goes whole. Where the kernel cannot tell, the socket's own buffer is
    // the limit.
    bool takes_gathered() const override {
        int unsent = 0;
        if (ioctl(fd_, SIOCOUTQNSD, &unsent) != 0) return true;
        return unsent < TCP_UNSENT_AHEAD;
    }

    bool left() override {
        int queued = 0;
        if (ioctl(fd_, SIOCOUTQNSD, &queued) != 0 || queued <= 0) return true;
        // A reset connection may keep its unsent count for ever.
        line_.watch_far_side();
        return false;
    }

    // Closing a TCP socket with unread input resets the connection and
    // drops what it has not delivered: wait until the far side has it all.
    void drain_sent(Clock::time_point deadline, bool owned) override {
        if (!owned || line_.output_gone()) return;
        int unacknowledged = 0;
        while (ioctl(fd_, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(TX_EMPTY_POLL);
    }

    bool lowat_ = false;
    // A handed socket's options as they were, put back at release.
    int nodelay_was_ = -1;
    int lowat_was_ = -1;
};

}  // namespace

std::unique_ptr<TransmitQueue> tcp_transmit_queue(int fd, bool owned, TransmitLine& line) {
    int protocol = 0;
    socklen_t len = sizeof protocol;
    if (getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &len) != 0 || protocol != IPPROTO_TCP) return nullptr;
    return std::make_unique<TcpQueue>(fd, owned, line);
}

}  // namespace krt::host
