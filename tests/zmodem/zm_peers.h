// Scripted ZMODEM peers for engine tests: a receiver that our sender talks
// to, and a sender that our receiver talks to. Each decodes what the program
// hands to the line with the independent wire model and answers at once
// (after `delay` hundredths), as the protocol says; tests change the answers
// through the hook, which sees every frame first and returns true when it
// has answered in place of the peer.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/scripted/scripted_host.h"
#include "zm_wire.h"

namespace krt::zmtest {

constexpr int T_ZRQINIT = 0, T_ZRINIT = 1, T_ZSINIT = 2, T_ZACK = 3, T_ZFILE = 4, T_ZSKIP = 5,
              T_ZNAK = 6, T_ZFIN = 8, T_ZRPOS = 9, T_ZDATA = 10, T_ZEOF = 11, T_ZCRC = 13;

inline uint32_t pos_of(const Bytes& body) {
    return static_cast<uint32_t>(body[0]) | static_cast<uint32_t>(body[1]) << 8 |
           static_cast<uint32_t>(body[2]) << 16 | static_cast<uint32_t>(body[3]) << 24;
}

class PeerBase {
public:
    virtual ~PeerBase() = default;
    void attach() {
        scripted::set_peer([this](const uint8_t* d, std::size_t n) { on_bytes(d, n); });
    }
    void send(const Bytes& b, int64_t later = 0) const { scripted::deliver(b.data(), b.size(), delay + later); }

    std::function<bool(const Frame&)> hook;
    std::vector<Frame> frames;  // everything the program sent, in order
    WireDecoder decoder;
    int64_t delay = 0;

    std::vector<int> header_types() const {
        std::vector<int> t;
        for (const Frame& f : frames)
            if (f.kind == Frame::HEADER) t.push_back(f.type);
        return t;
    }
    std::vector<Frame> headers_of(int type) const {
        std::vector<Frame> r;
        for (const Frame& f : frames)
            if (f.kind == Frame::HEADER && f.type == type) r.push_back(f);
        return r;
    }

protected:
    virtual void react(const Frame& f) = 0;
    // Bookkeeping that holds whoever answers the frame.
    virtual void observe(const Frame&) {}
    void on_bytes(const uint8_t* d, std::size_t n) {
        for (const Frame& f : decoder.feed(d, n)) {
            frames.push_back(f);
            observe(f);
            if (hook && hook(f)) continue;
            react(f);
        }
    }
};

// Stands in for a receiver: ZRINIT with the given body, ZACK to ZSINIT,
// ZRPOS 0 to ZFILE, ZACK after ZCRCW, ZRINIT after ZEOF, ZFIN to ZFIN.
// Received data is kept per file.
class ReceiverPeer : public PeerBase {
public:
    // ZRINIT body p0 p1 ZF1 ZF0: no buffer limit, variable headers, full
    // duplex, overlapped I/O, CRC-32, run-length.
    Bytes zrinit_body{0, 0, 0x01, 0x2B};
    std::vector<Bytes> files;   // data of each file, in order
    std::vector<Bytes> infos;   // ZFILE information blocks
    std::vector<int> sub_lens;  // length of every data subpacket
    std::vector<uint8_t> sub_ends;
    bool bad_data = false;      // a subpacket failed its check or landed elsewhere
    uint32_t pos = 0;

    // Once the program sent a variable-length header, this side answers
    // with them too (the program then refuses fixed ones).
    void send_header(int type, uint32_t p) const { send(hex_header(type, body_of(p), var)); }
    void send_zrinit() const { send(hex_header(T_ZRINIT, zrinit_body, var)); }
    bool var = false;
    // Asks for a resend from p, as after a bad subpacket: the data from p on
    // is dropped, and subpackets are ignored until a ZDATA at p arrives.
    void request(uint32_t p) {
        files.back().resize(p);
        pos = p;
        discarding_ = true;
        send_header(T_ZRPOS, p);
    }

protected:
    void react(const Frame& f) override {
        if (f.kind == Frame::HEADER) {
            last_ = f;
            if (f.letter & 0x20) var = true;
            if (!f.crc_ok) {
                send_header(T_ZNAK, 0);
                return;
            }
            switch (f.type) {
            case T_ZRQINIT: send_zrinit(); break;
            case T_ZDATA:
                if (discarding_ && pos_of(f.body) == pos) discarding_ = false;
                if (!discarding_ && pos_of(f.body) != pos) bad_data = true;
                break;
            case T_ZEOF:
                if (pos_of(f.body) == pos) send_zrinit();
                break;
            case T_ZFIN: send_header(T_ZFIN, 0); break;
            default: break;
            }
            return;
        }
        if (!f.crc_ok) bad_data = true;
        if (discarding_) return;
        switch (last_.type) {
        case T_ZSINIT:
            attn = f.body;
            send_header(T_ZACK, 1);
            break;
        case T_ZFILE:
            infos.push_back(f.body);
            files.emplace_back();
            pos = 0;
            send_header(T_ZRPOS, 0);
            break;
        case T_ZDATA:
            files.back().insert(files.back().end(), f.body.begin(), f.body.end());
            pos += static_cast<uint32_t>(f.body.size());
            sub_lens.push_back(static_cast<int>(f.body.size()));
            sub_ends.push_back(f.end);
            if (f.end == 'k' || f.end == 'j') send_header(T_ZACK, pos);
            break;
        default: break;
        }
    }

public:
    Bytes attn;

private:
    Frame last_;
    bool discarding_ = false;
};

// Stands in for a sender of the given files: ZFILE (with its information
// block) to each ZRINIT, a frame of subpackets and ZEOF to each ZRPOS, the
// next file to the ZRINIT after ZEOF, ZFIN at the end and "OO" to the ZFIN.
class SenderPeer : public PeerBase {
public:
    struct File {
        Bytes info;   // name, NUL, "size mtime mode", NUL
        Bytes data;
        uint8_t conversion = 0;  // ZF0 of ZFILE
    };
    std::vector<File> files;
    char letter = 'C';         // format of the binary headers
    bool all_ctl = false;      // escape every control byte
    int sub_len = 1024;
    std::size_t current = 0;
    bool ended = false;        // ZFIN sent
    bool finished = false;     // "OO" sent
    std::vector<uint32_t> zrpos;  // every resend request

    static File file(const std::string& name, const Bytes& data, const std::string& more = " 0 100644") {
        File f;
        f.info = bytes(name);
        f.info.push_back(0);
        const Bytes text = bytes(std::to_string(data.size()) + more);
        f.info.insert(f.info.end(), text.begin(), text.end());
        f.info.push_back(0);
        f.data = data;
        return f;
    }

    int format() const { return (letter | 0x20) == 'a' ? 0 : (letter | 0x20) == 'c' ? 1 : 2; }

    Bytes zfile() const {
        const File& f = files[current];
        return cat(bin_header(letter, T_ZFILE, {0, 0, 0, f.conversion}, all_ctl),
                   subpacket(format(), encode(f.info), 'k', all_ctl));
    }
    // Data from pos to the end in subpackets, the last one ZCRCE, then ZEOF.
    Bytes frame_from(uint32_t p) const {
        const Bytes& d = files[current].data;
        Bytes out = bin_header(letter, T_ZDATA, body_of(p), all_ctl);
        std::size_t at = p;
        do {
            const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(sub_len), d.size() - at);
            const Bytes chunk(d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at + n));
            at += n;
            out = cat(out, subpacket(format(), encode(chunk), at == d.size() ? 'h' : 'i', all_ctl));
        } while (at < d.size());
        return cat(out, bin_header(letter, T_ZEOF, body_of(static_cast<uint32_t>(d.size())), all_ctl));
    }
    // Run-length form for 'D' headers: every '~' as '~' '@', the rest plain.
    Bytes encode(const Bytes& in) const {
        if (format() != 2) return in;
        Bytes out;
        for (uint8_t b : in) {
            out.push_back(b);
            if (b == '~') out.push_back('@');
        }
        return out;
    }

protected:
    // A resend request means the offer was taken: the next ZRINIT after
    // it ends the file.
    void observe(const Frame& f) override {
        if (f.kind == Frame::HEADER && f.type == T_ZRPOS) {
            offered_ = false;
            sent_eof_ = true;
            zrpos.push_back(pos_of(f.body));
        }
    }
    void react(const Frame& f) override {
        if (f.kind != Frame::HEADER) return;
        switch (f.type) {
        case T_ZRINIT:
            if (sent_eof_) {
                sent_eof_ = false;
                ++current;
            }
            // A ZRINIT while an offer is open is no answer to it.
            if (offered_) break;
            if (!ended && current < files.size()) {
                send(zfile());
                offered_ = true;
            } else {
                ended = true;
                send(bin_header(letter, T_ZFIN, body_of(0), all_ctl));
            }
            break;
        case T_ZSKIP:
            ++current;
            offered_ = false;
            if (current < files.size()) {
                send(zfile());
                offered_ = true;
            } else {
                ended = true;
                send(bin_header(letter, T_ZFIN, body_of(0), all_ctl));
            }
            break;
        case T_ZRPOS:
            send(frame_from(pos_of(f.body)));
            break;
        case T_ZFIN:
            finished = true;
            send(bytes("OO"));
            break;
        default: break;
        }
    }

private:
    bool sent_eof_ = false;
    bool offered_ = false;
};

}  // namespace krt::zmtest
