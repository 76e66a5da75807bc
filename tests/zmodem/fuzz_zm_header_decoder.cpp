// libFuzzer target for the ZMODEM header decoder alone, without a line.
// The first byte sets variable headers and escaping; the rest is the line,
// where 0xFE 0x00 stands for a TIMEOUT and 0xFE 0x01 for a carrier loss.
// Headers are decoded one after another, as the reader does. Checked: the
// decoder stays inside its body, lets the caller look at its limits every
// few bytes (a byte to charge, or a place where a header may begin, where
// the deadline is looked at), ends on silence at once,
// stays done, and every header it accepts comes out of the system's encoder
// again with the same result.
#include <cstdint>
#include <vector>

#include "zmodem/zm_codec.h"
#include "zmodem/zm_header_decoder.h"

using namespace krt;

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

using Step = ZmHeaderDecoder::Step;

// The longest run of MORE steps a header can take: pads, ZDLE, letter, a
// hexadecimal length, and type, body and check as hexadecimal digits or as
// escapes with their CAN runs, then CR and LF.
constexpr int MAX_QUIET = 2 + 1 + 1 + 2 + (1 + ZMAX_HLEN + 4) * ZM_CANCEL_CANS + 2;

bool valid_result(int r) {
    return (r >= 0 && r <= 0xFF) || r == ZCAN || r == ERROR || r == TIMEOUT || r == RCDO ||
           zm_is_frame_end(r);
}

void check_state(const ZmHeaderDecoder& dec) {
    check(dec.hlen() >= 0 && dec.hlen() <= ZMAX_HLEN);
    check(dec.body_count() >= 0 && dec.body_count() <= dec.hlen());
    check(dec.format() <= 2);
}

struct Collect {
    std::vector<int>* out;
    void operator()(uint8_t c) const { out->push_back(c); }
};

// A header accepted is sent again by the encoder and read back the same.
void check_round_trip(const ZmHeaderDecoder& dec, bool var_headers, bool escape_ctl) {
    std::vector<int> wire;
    Collect sink{&wire};
    uint8_t last_sent = 0;
    const bool variable = (dec.letter() & ZVARIABLE_BIT) != 0;
    if (dec.hex()) {
        zm_put_hex_header(sink, variable, dec.hlen(), dec.result(), dec.body());
    } else {
        zm_put_bin_header(sink, dec.format(), variable, dec.hlen(), dec.result(), dec.body(), escape_ctl,
                          last_sent);
    }
    ZmHeaderDecoder again(var_headers, escape_ctl);
    Step s = Step::MORE;
    for (std::size_t i = 0; i < wire.size() && s != Step::DONE; ++i) s = again.feed(wire[i]);
    if (s != Step::DONE) s = again.feed(TIMEOUT);  // an XON-less hexadecimal end
    check(s == Step::DONE);
    check(again.result() == dec.result() && again.hlen() == dec.hlen() && again.format() == dec.format());
    for (int i = 0; i < dec.hlen(); ++i) check(again.body()[i] == dec.body()[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const bool var_headers = (data[0] & 1) != 0;
    const bool escape_ctl = (data[0] & 2) != 0;
    std::vector<int> line;
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] == 0xFE && i + 1 < size && data[i + 1] <= 1) {
            line.push_back(data[i + 1] == 0 ? TIMEOUT : RCDO);
            ++i;
        } else {
            line.push_back(data[i]);
        }
    }
    std::size_t pos = 0;
    while (pos < line.size()) {
        ZmHeaderDecoder dec(var_headers, escape_ctl);
        int quiet = 0;
        Step s = Step::MORE;
        for (; pos < line.size() && s != Step::DONE; ++pos) {
            // Where a header may begin, the caller looks at its deadline.
            if (dec.wait() == ZmHeaderDecoder::Wait::FIRST) quiet = 0;
            s = dec.feed(line[pos]);
            check_state(dec);
            quiet = s == Step::MORE ? quiet + 1 : 0;
            check(quiet <= MAX_QUIET);
        }
        if (s != Step::DONE) {
            // The line falls silent: done within two waits.
            s = dec.feed(TIMEOUT);
            if (s != Step::DONE) s = dec.feed(TIMEOUT);
            check(s == Step::DONE);
        }
        const int r = dec.result();
        check(valid_result(r));
        check(!dec.bad_crc() || r == ERROR);
        check(dec.feed('*') == Step::DONE && dec.result() == r);
        if (dec.good()) {
            check(r >= 0 && r <= 0xFF && !dec.bad_crc());
            check(dec.body_started() && dec.body_count() == dec.hlen());
            check_round_trip(dec, var_headers, escape_ctl);
        } else {
            check(r < 0 || r == ZCAN || zm_is_frame_end(r));
        }
    }
    return 0;
}
