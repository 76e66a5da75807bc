// Far ends for the fault table: one scripted peer per protocol family that
// sends or receives one file of a batch (or a single XMODEM/YMODEM file)
// with the program, and tells the test when the transfer reaches each stage
// so that the test can break the line, press ESC or cancel right there.
//
// A peer that receives (the program sends) reports a stage when it sees it
// on the line, before it answers. A peer that sends (the program receives)
// reports a stage just before it puts the stage's first byte on the line;
// the test then places its fault at that point of the received stream
// (scripted::at_read_count with scripted::delivered_count()).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace krt::faults {

enum class Stage {
    HEADER,  // the file is named: header seen (x, y: the first data block)
    DATA,    // half of the data has passed
    END,     // the end of the file: EOT or ZEOF
    FIN,     // the file is done; the end of the batch begins
};

struct PeerSetup {
    std::string key;         // x y b g s os z
    std::string name;        // the name a sending peer offers
    std::string data;        // the file a sending peer sends
    // Called at each stage, once. Returns true when the peer is to stop
    // answering (it cancelled, or the test broke the line).
    std::function<bool(Stage)> on_stage;
};

class FaultPeer {
public:
    virtual ~FaultPeer() = default;
    // Installs the peer on the scripted line and sends what a peer sends
    // first (a receiving peer's start request).
    virtual void attach() = 0;

    // What the peer saw.
    bool cancel_seen = false;  // the cancel sequence (eight CAN in a row at least)
    std::string received;      // a receiving peer: the file's data as it arrived
    std::string header;        // a receiving peer: the file's header block (ZMODEM: the ZFILE information)
    std::string blocks;        // a receiving block peer: each data block taken, 'L' 1024 bytes, 'S' 128
    bool file_done = false;    // a receiving peer acknowledged the EOT / ZEOF
    bool batch_ended = false;  // the end of the batch went through

protected:
    // Bookkeeping on every byte the program sends: the cancel sequence.
    void watch_cancel(const uint8_t* data, std::size_t len);
    int can_run_ = 0;
};

// A peer that receives what the program sends with the given protocol.
std::unique_ptr<FaultPeer> make_receiving_peer(const PeerSetup& setup);
// A peer that sends setup.data as setup.name to the program.
std::unique_ptr<FaultPeer> make_sending_peer(const PeerSetup& setup);

// The cancel sequence a peer sends to end a transfer.
std::string cancel_sequence();

}  // namespace krt::faults
