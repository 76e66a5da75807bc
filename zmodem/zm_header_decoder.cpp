// ZMODEM header decoding over line values.
#include "zmodem/zm_header_decoder.h"

#include "crc/crc.h"

namespace krt {

ZmHeaderDecoder::Wait ZmHeaderDecoder::wait() const {
    switch (stage_) {
    case Stage::PAD:
    case Stage::FORMAT:
        return Wait::BYTE;
    case Stage::LENGTH:
    case Stage::BODY:
        return reader_ == Reader::ESCAPED && !unescaper_.mid_escape() ? Wait::ESCAPED : Wait::BYTE;
    case Stage::TRAILER_CR:
    case Stage::TRAILER_LF:
    case Stage::CANCEL:
    case Stage::CANCEL_ZCRCW:
        return Wait::TENTH;
    case Stage::START:
    case Stage::DONE:
    default:
        return Wait::FIRST;
    }
}

uint32_t ZmHeaderDecoder::position() const {
    return static_cast<uint32_t>(body_[ZP0]) | static_cast<uint32_t>(body_[ZP1]) << 8 |
           static_cast<uint32_t>(body_[ZP2]) << 16 | static_cast<uint32_t>(body_[ZP3]) << 24;
}

ZmHeaderDecoder::Step ZmHeaderDecoder::feed(int c) {
    switch (stage_) {
    case Stage::DONE:
        return Step::DONE;
    case Stage::PAD:
    case Stage::FORMAT: {
        const int v = zm_7bit_value(c, escape_ctl_);
        return v == ZM_SKIP ? Step::SKIPPED : on_value(v);
    }
    case Stage::LENGTH:
    case Stage::BODY:
        break;
    default:
        return on_value(c);
    }
    if (reader_ == Reader::ESCAPED) {
        const int v = unescaper_.feed(c);
        if (v == ZM_MORE) return Step::MORE;
        if (v == ZM_SKIP) return Step::SKIPPED;
        return on_value(v);
    }
    // Two hexadecimal digits, high first; a byte that is none ends the read.
    const int v = zm_7bit_value(c, escape_ctl_);
    if (v == ZM_SKIP) return Step::SKIPPED;
    const int digit = v < 0 ? v : zm_hex_value(v);
    if (digit < 0) {
        hex_high_ = -1;
        return on_value(v < 0 ? v : ERROR);
    }
    if (hex_high_ < 0) {
        hex_high_ = digit;
        return Step::MORE;
    }
    const int value = hex_high_ * 16 + digit;
    hex_high_ = -1;
    return on_value(value);
}

ZmHeaderDecoder::Step ZmHeaderDecoder::on_value(int v) {
    switch (stage_) {
    case Stage::START:
        if (v == ZPAD || v == ZPAD_HIGH) {
            cancel_left_ = ZM_CANCEL_CANS;
            return start_pads();
        }
        if (v == CAN) return start_cancel();
        if (v == TIMEOUT || v == RCDO) return done(v);
        return garbage_step(v);

    case Stage::PAD:
        if (v == ZPAD) {
            // More pads than a header has are bytes skipped.
            if (pads_ >= 2) return Step::SKIPPED;
            ++pads_;
            return Step::MORE;
        }
        if (v == ZDLE) {
            stage_ = Stage::FORMAT;
            reached_letter_ = true;
            hlen_ = ZHDR_LEN;
            return Step::MORE;
        }
        if (v == TIMEOUT || v == RCDO) return done(v);
        return garbage_step(v);

    case Stage::FORMAT:
        if (v >= 0) letter_ = static_cast<uint8_t>(v);
        switch (v) {
        case ZBIN:
        case ZHEX:
        case ZBIN32:
        case ZBINR32:
            if (var_headers_) return garbage_step(v);
            reader_ = v == ZHEX ? Reader::HEX : Reader::ESCAPED;
            return start_body(v == ZBIN32 ? 1 : v == ZBINR32 ? 2 : 0);
        case ZVBIN:
        case ZVHEX:
        case ZVBIN32:
        case ZVBINR32:
            reader_ = v == ZVHEX ? Reader::HEX : Reader::ESCAPED;
            stage_ = Stage::LENGTH;
            return Step::MORE;
        case CAN:
            return start_cancel();
        case ZPAD:
            // The header that follows a cut-off one.
            return restart_pads();
        case TIMEOUT:
        case RCDO:
            return done(v);
        default:
            return garbage_step(v);
        }

    case Stage::LENGTH:
        if (v < 0) return done(v);
        if (v > ZMAX_HLEN) return garbage_step(v & 0xFF);
        hlen_ = v;
        return start_body(letter_ == ZVBIN32 ? 1 : letter_ == ZVBINR32 ? 2 : 0);

    case Stage::BODY:
        return on_body_value(v);

    case Stage::TRAILER_CR:
        // The CR and LF that end a hexadecimal header; whatever comes in
        // their place is dropped.
        if (v == CR || v == (CR | 0x80)) {
            stage_ = Stage::TRAILER_LF;
            return Step::MORE;
        }
        return done(type_);
    case Stage::TRAILER_LF:
        return done(type_);

    case Stage::CANCEL:
        if (v == ZPAD || v == ZPAD_HIGH) {
            // A frame cut off after a ZDLE (output purged mid-escape)
            // leaves a lone CAN right before the next header.
            cancel_left_ = ZM_CANCEL_CANS;
            return restart_pads();
        }
        if (v == TIMEOUT) {
            stage_ = Stage::START;
            return Step::MORE;
        }
        if (v == RCDO) return done(RCDO);
        if (v == CAN) {
            if (--cancel_left_ <= 0) return done(ZCAN);
            stage_ = Stage::START;
            return Step::MORE;
        }
        if (v == ZCRCW) {
            stage_ = Stage::CANCEL_ZCRCW;
            return Step::MORE;
        }
        return garbage_step(v);
    case Stage::CANCEL_ZCRCW:
        if (v == ZPAD || v == ZPAD_HIGH) {
            cancel_left_ = ZM_CANCEL_CANS;
            return restart_pads();
        }
        if (v == TIMEOUT) return done(ERROR);
        if (v == RCDO) return done(RCDO);
        return garbage_step(v);

    case Stage::DONE:
    default:
        return Step::DONE;
    }
}

ZmHeaderDecoder::Step ZmHeaderDecoder::start_pads() {
    pads_ = 1;
    stage_ = Stage::PAD;
    return Step::MORE;
}

// A header begun again in the middle of another: what was read of the cut-off
// one is charged as one byte skipped, so that a line repeating the start of
// a header cannot hold the reader beyond its budget.
ZmHeaderDecoder::Step ZmHeaderDecoder::restart_pads() {
    start_pads();
    return Step::SKIPPED;
}

ZmHeaderDecoder::Step ZmHeaderDecoder::start_cancel() {
    if (--cancel_left_ <= 0) return done(ZCAN);
    stage_ = Stage::CANCEL;
    return Step::MORE;
}

ZmHeaderDecoder::Step ZmHeaderDecoder::start_body(uint8_t format) {
    format_ = format;
    body_started_ = true;
    stage_ = Stage::BODY;
    index_ = 0;
    crc16_ = 0;
    crc32_ = 0xFFFFFFFF;
    return Step::MORE;
}

// The type, hlen_ body bytes, then the check: CRC-16 high byte first or
// CRC-32 low byte first, both run over the type and the body.
ZmHeaderDecoder::Step ZmHeaderDecoder::on_body_value(int v) {
    if (v < 0 || v > 0xFF) return done(v == GOT_CAN ? ZCAN : v);
    const auto b = static_cast<uint8_t>(v);
    if (index_ == 0) {
        type_ = v;
    } else if (index_ <= hlen_) {
        body_[stored_++] = b;
    }
    if (format_ == 0) {
        crc16_ = crc16_shift_in(b, crc16_);
    } else {
        crc32_ = crc32_update(b, crc32_);
    }
    ++index_;
    if (index_ < 1 + hlen_ + (format_ == 0 ? 2 : 4)) return Step::MORE;
    if (format_ == 0 ? crc16_ != 0 : crc32_ != CRC32_RESIDUE) {
        bad_crc_ = true;
        return done(ERROR);
    }
    good_ = true;
    if (reader_ == Reader::HEX) {
        stage_ = Stage::TRAILER_CR;
        return Step::MORE;
    }
    return done(type_);
}

ZmHeaderDecoder::Step ZmHeaderDecoder::garbage_step(int b) {
    garbage_ = b;
    // A cancel is CAN bytes in a row. The rest of a frame still in flight
    // after a resend request is full of ZDLE escapes (the same byte as CAN);
    // counted across other bytes they would end the recovery with a false
    // cancel.
    cancel_left_ = ZM_CANCEL_CANS;
    stage_ = Stage::START;
    return Step::GARBAGE;
}

ZmHeaderDecoder::Step ZmHeaderDecoder::done(int r) {
    result_ = r;
    stage_ = Stage::DONE;
    return Step::DONE;
}

}  // namespace krt
