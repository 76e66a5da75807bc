/*
 * Model remote peers for the fault tests, built per protocol key: "z" picks ZMODEM, any other key
 * the XMODEM/YMODEM/SEAlink block peers. Each peer is hooked into the scripted host by attach and
 * answers the program's bytes through scripted::deliver. It records received data, the header,
 * file_done and batch_ended for the tests to check. Each peer reports the HEADER, DATA, END and
 * FIN stages through Stages, which calls the test's on_stage hook at most once per stage. When the
 * hook returns true, the peer falls silent from that point on. Eight CAN bytes in a row also
 * silence a peer.
 */
#include "fault_peers.h"

#include <algorithm>
#include <vector>

#include "blockproto/block_wire.h"
#include "host/scripted/scripted_host.h"
#include "zmodem/zm_peers.h"

namespace krt::faults {

using namespace blocktest;

namespace {

constexpr uint8_t CAN_BYTE = 0x18;
constexpr int CANCEL_RUN = 8;
// Every answer is passed to scripted::deliver with this delay.
constexpr int64_t ANSWER_DELAY = 1;

// Batch keys have a header block before the data. The SEAlink keys use three-byte numbered
// answers.
bool batch_key(const std::string& key) { return key == "b" || key == "g" || key == "s" || key == "os"; }
bool sealink_key(const std::string& key) { return key == "s" || key == "os"; }

// Stage reports, once each, and the peer's silence after a report that
// asked for it.
class Stages {
public:
    // The hook may be empty, in which case stages are recorded but never silence the peer.
    explicit Stages(std::function<bool(Stage)> hook) : hook_(std::move(hook)) {}
    // True when the peer is (now) silent.
    bool reach(Stage stage) {
        // One bit per stage, so a stage reached again does not call the hook a second time. For
        // example, two HEADER reaches give one call.
        const int bit = 1 << static_cast<int>(stage);
        // Nothing in Stages sets silent back to false. Once silent, the hook is never called
        // again.
        if (!silent && (reached_ & bit) == 0) {
            reached_ |= bit;
            if (hook_ && hook_(stage)) silent = true;
        }
        return silent;
    }
    bool silent = false;

private:
    std::function<bool(Stage)> hook_;
    int reached_ = 0;
};

// ---------------------------------------------------------------- block protocols

// Receives from the program's XMODEM/YMODEM/YMODEM-G/SEAlink sender: the
// start request ('C', 'G', or SEAlink's numbered 'C'), an answer to every
// block in order (none to data blocks while streaming), the EOT
// acknowledged, and for the batch letters the request of the next header
// that ends the batch.
class BlockReceivingPeer : public FaultPeer {
public:
    explicit BlockReceivingPeer(const PeerSetup& setup)
        : setup_(setup), stages_(setup.on_stage), numbered_(sealink_key(setup.key)),
          batch_(batch_key(setup.key)), g_(setup.key == "g") {}

    void attach() override {
        scripted::set_peer([this](const uint8_t* d, std::size_t n) { on_bytes(d, n); });
        // Batch letters expect block 0, the header, first. Plain XMODEM starts at block 1.
        expected_ = batch_ ? 0 : 1;
        request();
    }

private:
    void reply(const std::string& r) {
        if (!stages_.silent) scripted::deliver(r, ANSWER_DELAY);
    }
    void request() {
        // SEAlink's start request carries the expected block number. It is 0 for the header.
        if (numbered_)
            reply(numbered('C', expected_));
        else
            reply(g_ ? "G" : "C");
    }
    // In SEAlink each answer carries the block number. Otherwise a single byte is sent.
    void ack(int32_t n) { reply(numbered_ ? numbered(ACK_C, n) : std::string(1, ACK_C)); }
    void nak(int32_t n) { reply(numbered_ ? numbered(NAK_C, n) : std::string(1, NAK_C)); }

    void on_bytes(const uint8_t* d, std::size_t n) {
        // Cancels are checked before parsing, so a cancel in this chunk silences the whole chunk.
        watch_cancel(d, n);
        if (cancel_seen) stages_.silent = true;
        for (const Item& item : splitter_.feed(d, n)) {
            // Items after the peer falls silent are dropped, even those in the same chunk.
            if (stages_.silent) return;
            if (item.kind == Item::EOT)
                on_eot();
            else if (item.kind == Item::FRAME)
                on_frame(item.frame);
        }
    }

    void on_frame(const blocktest::Frame& f) {
        // A frame counts only if its check passed and its number plus complement is 0xFF modulo
        // 256. For example, number 3 needs complement 0xFC.
        const bool ok = f.check_ok && static_cast<uint8_t>(f.complement + f.number) == 0xFF;
        const int low = expected_ & 0xFF;
        if (!ok) {
            // While streaming, a bad block gets no NAK. It is only skipped.
            if (!streaming_) nak(expected_);
            return;
        }
        if (f.number == low) {
            if (expected_ == 0) {
                on_header(f);
                return;
            }
            // XMODEM has no header block, so the HEADER stage is reported at its first data block.
            if (!batch_ && expected_ == 1 && stages_.reach(Stage::HEADER)) return;
            received += f.data;
            blocks += f.data.size() == 1024 ? 'L' : 'S';
            // DATA is reported once half the data has arrived. For 1000 bytes in 128-byte blocks,
            // that is after the fourth block, at 512 bytes.
            if (received.size() >= setup_.data.size() / 2 && stages_.reach(Stage::DATA)) return;
            if (!streaming_) ack(expected_);
            ++expected_;
            return;
        }
        // A block already stored is acknowledged again, streaming or not.
        const int behind = (low - f.number) & 0xFF;
        if (behind >= 1 && behind <= 100) {
            ack(expected_ - behind);
            return;
        }
        // A frame neither expected nor up to 100 behind is answered with a NAK for the expected
        // block.
        if (!streaming_) nak(expected_);
    }

    void on_header(const blocktest::Frame& f) {
        // The empty header ends a YMODEM batch (SEAlink's header starts
        // with the size, which may well begin with a zero byte; its batch
        // ends with an EOT).
        if (!numbered_ && (f.data.empty() || f.data[0] == '\0')) {
            batch_ended = true;
            // YMODEM-G gets no ACK for the closing empty header.
            if (!g_) ack(0);
            return;
        }
        header = f.data;
        if (stages_.reach(Stage::HEADER)) return;
        expected_ = 1;
        if (g_) {
            streaming_ = true;
            reply("G");
        } else if (numbered_) {
            // Streaming starts only for the "os" key, and only when the header has a nonzero byte
            // at offset 40.
            streaming_ = setup_.key == "os" && f.data.size() > 40 && f.data[40] != 0;
            ack(0);
        } else {
            // The header's ACK and the request for the data go out in one reply.
            reply(std::string(1, ACK_C) + "C");
        }
    }

    void on_eot() {
        // A repeated EOT after the file is done is answered without reporting END again.
        if (file_done) {
            // SEAlink ends its batch with an EOT where the next header would be.
            if (numbered_ && expected_ == 0) {
                batch_ended = true;
                reply(numbered(ACK_C, 0) + numbered(ACK_C, 0));
            } else if (!numbered_ && !batch_) {
                ack(expected_);  // our ACK of the EOT was lost: again
            }
            return;
        }
        if (stages_.reach(Stage::END)) return;
        // SEAlink answers the EOT with two numbered ACKs.
        if (numbered_)
            reply(numbered(ACK_C, expected_) + numbered(ACK_C, expected_));
        else
            ack(expected_);
        file_done = true;
        streaming_ = false;
        if (!batch_) return;
        if (stages_.reach(Stage::FIN)) return;
        // Setting expected_ to 0 makes the next frame a header again, and request asks for it.
        expected_ = 0;
        request();
    }

    PeerSetup setup_;
    Stages stages_;
    bool numbered_, batch_, g_;
    bool streaming_ = false;
    int32_t expected_ = 1;
    FrameSplitter splitter_;
};

// Sends setup.data to the program's block receiver: the header for the
// batch letters (YMODEM block 0 or the SEAlink header), the data in order
// (streamed after the header for YMODEM-G and SEAlink Overdrive), EOT, and
// the end of the batch on the next header request.
class BlockSendingPeer : public FaultPeer {
public:
    explicit BlockSendingPeer(const PeerSetup& setup)
        : setup_(setup), stages_(setup.on_stage), numbered_(sealink_key(setup.key)),
          batch_(batch_key(setup.key)), g_(setup.key == "g"), overdrive_(setup.key == "os") {}

    void attach() override {
        scripted::set_peer([this](const uint8_t* d, std::size_t n) { on_bytes(d, n); });
    }

private:
    void build(bool crc) {
        const std::string& k = setup_.key;
        // The block size is 128 for "x" and the SEAlink keys, and 1024 otherwise.
        const int size = (k == "x" || sealink_key(k)) ? 128 : 1024;
        const int32_t length = static_cast<int32_t>(setup_.data.size());
        if (k == "b" || k == "g")
            frames_.push_back(ymodem_header(setup_.name, std::to_string(length) + " 0 100644", crc));
        else if (numbered_)
            frames_.push_back(sealink_header(length, 0, setup_.name, "FAULTPEER", overdrive_, crc));
        // Data frames are numbered from 1 and stored after any header frame.
        int32_t n = 1;
        for (std::size_t at = 0; at < setup_.data.size(); at += static_cast<std::size_t>(size), ++n)
            frames_.push_back(frame(n, setup_.data.substr(at, static_cast<std::size_t>(size)), size, crc));
        // The index eot_, one past the last frame, stands for the EOT. For example, a header and 5
        // data frames give eot_ 6 and half_ 1 + 5/2 = 3.
        eot_ = frames_.size();
        first_data_ = batch_ ? 1 : 0;
        half_ = first_data_ + (eot_ - first_data_) / 2;
        crc_ = crc;
    }

    void put(const std::string& bytes) {
        if (!stages_.silent) scripted::deliver(bytes, ANSWER_DELAY);
    }

    // Frame i (eot_: the EOT), with the stage reports before the bytes that
    // begin a stage.
    void send_frame(std::size_t i) {
        if (i == eot_) {
            if (stages_.reach(Stage::END)) return;
            put(std::string(1, EOT_C));
            return;
        }
        // HEADER is reported before frame first_data_ + 1 goes out, and DATA before frame half_.
        if (i == first_data_ + 1 && stages_.reach(Stage::HEADER)) return;
        if (i == half_ && stages_.reach(Stage::DATA)) return;
        put(frames_[i]);
    }

    void stream_from(std::size_t i) {
        // Streaming stops at the EOT or as soon as a stage report silences the peer.
        for (; i <= eot_ && !stages_.silent; ++i) send_frame(i);
        streamed_ = true;
    }

    void on_bytes(const uint8_t* d, std::size_t n) {
        watch_cancel(d, n);
        if (cancel_seen) stages_.silent = true;
        for (std::size_t k = 0; k < n && !stages_.silent; ++k) {
            const char c = static_cast<char>(d[k]);
            if (!numbered_) {
                on_plain(c);
                continue;
            }
            pending_ += c;
            // Bytes that cannot start a numbered answer are dropped one by one until an ACK, NAK
            // or 'C' comes.
            if (pending_[0] != ACK_C && pending_[0] != NAK_C && pending_[0] != 'C') {
                pending_.clear();
                continue;
            }
            if (pending_.size() < 3) continue;
            const uint8_t low = static_cast<uint8_t>(pending_[1]);
            // A numbered answer is the letter, the low byte of the block number, and its
            // complement. An answer whose complement does not match is dropped.
            const bool ok = static_cast<uint8_t>(pending_[2]) == static_cast<uint8_t>(0xFF - low);
            const char what = pending_[0];
            pending_.clear();
            if (ok) on_numbered(what, low);
        }
    }

    void on_plain(char c) {
        const bool request = c == 'C' || c == NAK_C || c == 'G';
        if (request) {
            if (!started_) {
                started_ = true;
                // The first request picks CRC frames for 'C' or 'G' and checksum frames for NAK.
                // It then sends frame 0, which is the header for batch keys and block 1 otherwise.
                build(c != NAK_C);
                send_frame(0);
            } else if (file_done) {
                if (batch_ && !batch_ended) end_batch();
            } else if (g_ && next_ == 0) {
                next_ = 1;  // 'G' again after the header: stream the data
                stream_from(1);
            } else if (waiting_start_) {
                waiting_start_ = false;
                if (g_)
                    stream_from(1);
                else
                    send_frame(next_);
            } else if (!streamed_) {
                // A repeated request resends the current frame unless the data was streamed.
                send_frame(next_);
            }
            return;
        }
        if (c != ACK_C || !started_) return;
        if (next_ >= eot_ || streamed_) {
            // An ACK at the EOT, or any ACK after streaming, marks the file done.
            if (streamed_ || next_ == eot_) file_done = true;
            return;
        }
        ++next_;
        if (batch_ && next_ == 1) {
            // After the header's ACK, the next frame waits until the receiver requests the data.
            waiting_start_ = true;  // the receiver asks for the data with 'C' or 'G'
            return;
        }
        send_frame(next_);
    }

    void end_batch() {
        if (stages_.reach(Stage::FIN)) return;
        // The batch ends with an all-zero 128-byte block 0.
        put(frame(0, std::string(128, '\0'), 128, crc_));
        batch_ended = true;
    }

    void on_numbered(char what, uint8_t low) {
        // Rebuilds the full block number from its low byte as a signed step from next_. With next_
        // 257 (low byte 1) and low byte 255, the step is -2, so n is 255.
        const std::size_t n = static_cast<std::size_t>(
            static_cast<int64_t>(next_) + static_cast<int8_t>(static_cast<uint8_t>(low - (next_ & 0xFF))));
        if (!started_) {
            if (what == ACK_C) return;
            started_ = true;
            build(what == 'C');
        }
        if (file_done) {
            // After the file, the first request gets the EOT that ends a SEAlink batch (after FIN
            // is reported). An ACK of that EOT then ends the batch.
            if (what != ACK_C && !fin_sent_) {
                if (stages_.reach(Stage::FIN)) return;
                put(std::string(1, EOT_C));
                fin_sent_ = true;
            } else if (what == ACK_C && fin_sent_) {
                batch_ended = true;
            }
            return;
        }
        if (what != ACK_C) {  // a request names the block to send
            next_ = n;
            if (streamed_)
                stream_from(n);
            else
                send_frame(n);
            return;
        }
        if (n >= eot_) {
            file_done = true;
            return;
        }
        // In Overdrive, the ACK of the header starts streaming all the data.
        if (n == 0 && overdrive_) {
            stream_from(1);
            return;
        }
        // Once streamed, further ACKs neither move next_ nor send frames.
        if (streamed_) return;
        next_ = n + 1;
        send_frame(next_);
    }

    PeerSetup setup_;
    Stages stages_;
    bool numbered_, batch_, g_, overdrive_;
    bool crc_ = true;
    std::vector<std::string> frames_;
    std::size_t eot_ = 0, first_data_ = 0, half_ = 0, next_ = 0;
    bool started_ = false, waiting_start_ = false, streamed_ = false, fin_sent_ = false;
    std::string pending_;
};

// ---------------------------------------------------------------- ZMODEM

using zmtest::Bytes;
using zmtest::T_ZDATA;
using zmtest::T_ZEOF;
using zmtest::T_ZFILE;
using zmtest::T_ZFIN;
using zmtest::T_ZRINIT;
using zmtest::T_ZRPOS;

// The program sends; the model receiver of the ZMODEM engine tests answers,
// with the stage reports taken from what it sees.
class ZmReceivingPeer : public FaultPeer {
    struct Receiver : zmtest::ReceiverPeer {
        using PeerBase::on_bytes;
    };

public:
    explicit ZmReceivingPeer(const PeerSetup& setup) : setup_(setup), stages_(setup.on_stage) {}

    void attach() override {
        // The model receiver consults hook for each frame it parses. Returning true passes on the
        // peer's silence.
        peer_.hook = [this](const zmtest::Frame& f) { return hook(f); };
        scripted::set_peer([this](const uint8_t* d, std::size_t n) {
            watch_cancel(d, n);
            if (cancel_seen) stages_.silent = true;
            if (!stages_.silent) peer_.on_bytes(d, n);
            // The latest file and header are copied after every chunk, so received and header show
            // progress even when the peer stops partway.
            if (!peer_.files.empty()) received.assign(peer_.files.back().begin(), peer_.files.back().end());
            if (!peer_.infos.empty()) header.assign(peer_.infos.back().begin(), peer_.infos.back().end());
        });
    }

private:
    bool hook(const zmtest::Frame& f) {
        if (stages_.silent) return true;
        if (f.kind == zmtest::Frame::HEADER) {
            last_type_ = f.type;
            if (f.type == T_ZFILE) return stages_.reach(Stage::HEADER);
            if (f.type == T_ZEOF) {
                if (stages_.reach(Stage::END)) return true;
                file_done = true;
            }
            if (f.type == T_ZFIN) {
                if (stages_.reach(Stage::FIN)) return true;
                batch_ended = true;
            }
            return false;
        }
        // Only bodies that follow a ZDATA header count toward the DATA stage, which is reported at
        // half the file.
        if (last_type_ == T_ZDATA) {
            data_bytes_ += f.body.size();
            if (data_bytes_ >= setup_.data.size() / 2 && stages_.reach(Stage::DATA)) return true;
        }
        return false;
    }

    PeerSetup setup_;
    Stages stages_;
    Receiver peer_;
    int last_type_ = -1;
    std::size_t data_bytes_ = 0;
};

// Sends one file to the program's ZMODEM receiver: the model sender of the
// engine tests, with the data frame put out subpacket by subpacket so that
// the stages have their place in the stream.
class ZmSendingPeer : public FaultPeer {
    class Sender : public zmtest::SenderPeer {
    public:
        Sender(ZmSendingPeer& owner) : owner_(owner) {}
        using PeerBase::on_bytes;

    protected:
        void react(const zmtest::Frame& f) override {
            Stages& stages = owner_.stages_;
            if (stages.silent || f.kind != zmtest::Frame::HEADER) return;
            if (f.type == T_ZRPOS) {
                // A position request is answered by send_from here rather than by the base class.
                send_from(zmtest::pos_of(f.body));
                return;
            }
            // ZRINIT after the EOF marks the file done. FIN is reported before the base class
            // reacts.
            if (f.type == T_ZRINIT && eof_sent_) {
                owner_.file_done = true;
                if (stages.reach(Stage::FIN)) return;
            }
            if (f.type == T_ZFIN) owner_.batch_ended = true;
            SenderPeer::react(f);
        }

    private:
        void send_from(uint32_t p) {
            Stages& stages = owner_.stages_;
            // HEADER is reported before the ZDATA header goes out.
            if (stages.reach(Stage::HEADER)) return;
            const Bytes& d = files[current].data;
            send(zmtest::bin_header(letter, T_ZDATA, zmtest::body_of(p), all_ctl));
            std::size_t at = p;
            // An empty file's frame is one empty subpacket that ends it.
            if (at >= d.size()) send(zmtest::subpacket(format(), encode(Bytes{}), 'h', all_ctl));
            while (at < d.size()) {
                // DATA is reported before the first subpacket that would cross half the file. With
                // 2048 bytes in 1024-byte subpackets, that is before the second subpacket.
                if (at + static_cast<std::size_t>(sub_len) > d.size() / 2 && stages.reach(Stage::DATA)) return;
                const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(sub_len), d.size() - at);
                const Bytes chunk(d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at + n));
                at += n;
                // Only the subpacket that reaches the end of the data is marked 'h'. Every earlier
                // one is marked 'i'.
                send(zmtest::subpacket(format(), encode(chunk), at == d.size() ? 'h' : 'i', all_ctl));
            }
            if (stages.reach(Stage::END)) return;
            send(zmtest::bin_header(letter, T_ZEOF, zmtest::body_of(static_cast<uint32_t>(d.size())), all_ctl));
            eof_sent_ = true;
        }
        ZmSendingPeer& owner_;
        bool eof_sent_ = false;
    };

public:
    explicit ZmSendingPeer(const PeerSetup& setup) : stages_(setup.on_stage), peer_(*this) {
        peer_.files.push_back(
            zmtest::SenderPeer::file(setup.name, Bytes(setup.data.begin(), setup.data.end())));
        peer_.delay = ANSWER_DELAY;
    }

    void attach() override {
        scripted::set_peer([this](const uint8_t* d, std::size_t n) {
            watch_cancel(d, n);
            if (cancel_seen) stages_.silent = true;
            if (!stages_.silent) peer_.on_bytes(d, n);
        });
    }

private:
    Stages stages_;
    Sender peer_;
};

}  // namespace

void FaultPeer::watch_cancel(const uint8_t* data, std::size_t len) {
    for (std::size_t i = 0; i < len; ++i) {
        // The run of CAN bytes carries over from call to call in can_run_. Any other byte resets
        // it to 0.
        can_run_ = data[i] == CAN_BYTE ? can_run_ + 1 : 0;
        // After 8 CANs in a row, cancel_seen is set. Nothing here clears it.
        if (can_run_ >= CANCEL_RUN) cancel_seen = true;
    }
}

std::unique_ptr<FaultPeer> make_receiving_peer(const PeerSetup& setup) {
    // Only the key "z" picks ZMODEM. Any other key gets the block peer.
    if (setup.key == "z") return std::make_unique<ZmReceivingPeer>(setup);
    return std::make_unique<BlockReceivingPeer>(setup);
}

std::unique_ptr<FaultPeer> make_sending_peer(const PeerSetup& setup) {
    if (setup.key == "z") return std::make_unique<ZmSendingPeer>(setup);
    return std::make_unique<BlockSendingPeer>(setup);
}

// Ten CAN bytes, more than the 8 that watch_cancel needs, followed by ten backspaces.
std::string cancel_sequence() { return std::string(10, '\x18') + std::string(10, '\b'); }

}  // namespace krt::faults
