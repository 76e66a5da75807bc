/*
 * Sets Settings and FileInfo for block-protocol send and receive tests, builds sparse files with
 * offset marks, reads the scripted console and line, and runs the model receiver and sender. Each
 * model registers itself as the scripted line's peer in attach, so the program's bytes reach it as
 * they are sent, and its answers return through scripted::deliver after a delay.
 */
#include "block_fixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/file_info.h"
#include "common/settings.h"
#include "host/scripted/scripted_host.h"
#include "transfer/file_access.h"

namespace krt::blocktest {

namespace {

// Any letter not listed, such as 'x', selects XMODEM with CRC.
ProtocolIndex index_of(char letter) {
    switch (letter) {
    case 'b': return PROTO_YMODEM_BATCH;
    case 'g': return PROTO_YMODEM_G;
    case 's': return PROTO_SEALINK;
    case 'y': return PROTO_YMODEM;
    default: return PROTO_XMODEM_CRC;
    }
}

void set_protocol(char command, char letter) {
    settings.command = command;
    settings.protocol = letter;
    settings.protocol_name = protocol_names[index_of(letter)];
    // SEAlink keeps whatever streaming setting it had; of the other letters only 'g' streams.
    if (letter != 's') settings.streaming = letter == 'g' ? 1 : 0;
}

}  // namespace

void BlockTest::prepare_send(char letter, const std::string& name, const std::string& content) {
    set_protocol('s', letter);
    make_file(name, content);
    set_full_name(name.c_str());
    name_check();
    file_info.size = static_cast<int64_t>(content.size());
    file_info.mtime = 1700000000;
    file_info.mode = 0100644;
    file_info.errors = 0;
}

namespace {

// The middle mark starts 64 bytes below 2^31: at 2147483584 its text '@2147483584@' ends 52 bytes
// short of 2 GiB.
std::vector<int64_t> mark_offsets(int64_t size) { return {0, (int64_t{1} << 31) - 64, size - 16}; }
std::string mark(int64_t at) { return "@" + std::to_string(at) + "@"; }

}  // namespace

void BlockTest::prepare_sparse_send(char letter, const std::string& name, int64_t size) {
    prepare_send(letter, name, "");
    const std::string path = (dir_ / name).string();
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size));
    // Opened for reading and writing so the resized file is not truncated; each mark is then
    // written at its own offset.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    for (int64_t at : mark_offsets(size)) {
        f.seekp(at);
        f << mark(at);
    }
    file_info.size = size;
}

std::string BlockTest::sparse_content(int64_t size, int64_t from, int64_t to) {
    std::string b(static_cast<std::size_t>(to - from), '\0');
    for (int64_t at : mark_offsets(size)) {
        const std::string m = mark(at);
        for (std::size_t i = 0; i < m.size(); ++i) {
            const int64_t k = at + static_cast<int64_t>(i) - from;
            // k is mark byte i's place in the window; bytes outside [from, to) are dropped, so
            // with from = size - 20 the last mark starts at index 4.
            if (k >= 0 && k < to - from) b[static_cast<std::size_t>(k)] = m[i];
        }
    }
    return b;
}

void BlockTest::prepare_receive(char letter, const std::string& name) {
    set_protocol('r', letter);
    set_full_name(name.c_str());
    name_check();
    // An empty short name after name_check, as for the name "", makes the receive a batch.
    settings.batch = file_info.short_name[0] == 0 ? 1 : 0;
    file_info.errors = 0;
}

bool BlockTest::console_has(const std::string& text) {
    return scripted::console().find(text) != std::string::npos;
}

int BlockTest::console_count(const std::string& text) {
    int n = 0;
    const std::string& c = scripted::console();
    // The search restarts one past each hit, so overlaps count: "aa" occurs twice in "aaa".
    for (std::size_t p = c.find(text); p != std::string::npos; p = c.find(text, p + 1)) ++n;
    return n;
}

std::string BlockTest::sent_from(std::size_t pos) {
    const auto& s = scripted::sent();
    if (pos >= s.size()) return {};
    return std::string(s.begin() + static_cast<std::ptrdiff_t>(pos), s.end());
}

void ModelReceiver::attach() {
    splitter_.crc = crc;
    // With a header expected the first block accepted is 0, otherwise 1.
    expected_ = expects_header ? 0 : 1;
    scripted::set_peer([this](const uint8_t* data, std::size_t len) { on_items(splitter_.feed(data, len)); });
}

void ModelReceiver::on_items(const std::vector<Item>& items) {
    for (const Item& item : items) {
        std::string answer;
        if (item.kind == Item::BYTE) {
            other += static_cast<char>(item.byte);
            continue;
        }
        if (item.kind == Item::EOT) {
            // Only the first EOT records how many frames came before it; each EOT is acknowledged
            // unless eot_answer says otherwise.
            if (eots == 0) eot_after_frames = static_cast<int>(frames.size());
            answer = eot_answer ? eot_answer(eots) : std::string(1, ACK_C);
            ++eots;
        } else {
            const Frame& f = item.frame;
            frames.push_back(f);
            const int index = static_cast<int>(frames.size()) - 1;
            const int expected_low = expected_ & 0xFF;
            // How far the frame trails the expected block, modulo 256: expecting 0x102 (low byte
            // 2), a frame numbered 255 is 3 behind.
            const int behind = (expected_low - f.number) & 0xFF;
            // damaged is only asked about frames whose check and complement already pass.
            const bool bad = !f.check_ok || f.complement != 0xFF - f.number || (damaged && damaged(f, index));
            if (bad) {
                if (!streaming) answer = std::string(1, negative);
            } else if (f.number == expected_low) {
                if (expected_ == 0) {
                    header = f.data;
                    // Block 0 gets an ACK and a 'C' asking for block 1, or a lone 'G' when
                    // streaming.
                    answer = streaming ? std::string("G") : std::string(1, ACK_C) + "C";
                } else {
                    file += f.data;
                    if (!streaming) answer = std::string(1, ACK_C);
                }
                ++expected_;
            } else if (behind >= 1 && behind <= 100) {
                if (!streaming) answer = std::string(1, ACK_C);
            } else if (!streaming) {
                answer = std::string(1, NAK_C);
            }
            if (reply) answer = reply(static_cast<int>(frames.size()) - 1, answer);
        }
        if (!answer.empty()) scripted::deliver(answer, delay);
    }
}

void ModelSender::attach() {
    sent_count_.assign(frames.size() + 1, 0);
    scripted::set_peer([this](const uint8_t* data, std::size_t len) {
        for (std::size_t k = 0; k < len; ++k) {
            const char c = static_cast<char>(data[k]);
            replies += c;
            if (!numbered) {
                on_reply(c, -1);
                continue;
            }
            pending_ += c;
            const char first = pending_[0];
            // A numbered reply must start with ACK, NAK or 'C'; any other byte is dropped, and a
            // reply whose third byte is not the complement of its second is dropped silently.
            if (first != ACK_C && first != NAK_C && first != 'C') {
                pending_.clear();
                continue;
            }
            if (pending_.size() == 3) {
                const int n = static_cast<uint8_t>(pending_[1]);
                const bool ok = static_cast<uint8_t>(pending_[2]) == 0xFF - n;
                pending_.clear();
                if (ok) on_reply(first, n);
            }
        }
    });
}

void ModelSender::send(std::size_t i) {
    std::string out;
    if (i >= frames.size()) {
        out = std::string(1, EOT_C);
        ++eots;
    } else {
        out = frames[i];
    }
    const int n = sent_count_[i < frames.size() ? i : frames.size()]++;
    if (replace) {
        const std::string other = replace(i, n);
        if (!other.empty()) out = other;
    }
    put(out, cuts ? cuts(i, n) : std::vector<Cut>{});
}

void ModelSender::put(const std::string& out, const std::vector<Cut>& pauses) {
    const int64_t now = scripted::now_cs();
    // A sending starts after delay, but never before the line has carried what went before, so
    // bytes keep their order.
    int64_t at = std::max(now + delay, line_free_at_);
    std::string run;  // bytes that arrive together at `at`
    auto pause = [&](int64_t cs) {
        if (cs <= 0) return;
        // A pause delivers the bytes gathered so far at the current time and moves that time on:
        // with byte_cs 2 and delay 1, "AB" arrives as "A" at 3 and "B" at 5 hundredths from now.
        if (!run.empty()) scripted::deliver(run, at - now);
        run.clear();
        at += cs;
    };
    // The loop runs once past the last byte so a cut at the end still applies.
    for (std::size_t pos = 0; pos <= out.size(); ++pos) {
        for (const Cut& c : pauses)
            if (c.at == pos) pause(c.pause);
        if (pos == out.size()) break;
        if (burst > 0 && in_burst_ == burst) {
            in_burst_ = 0;
            pause(burst_pause);
        }
        ++in_burst_;
        pause(byte_cs);
        run += out[pos];
    }
    if (!run.empty()) scripted::deliver(run, at - now);
    line_free_at_ = at;
}

void ModelSender::on_reply(char c, int number) {
    if (finished) return;
    const bool request = c == 'C' || c == NAK_C || c == 'G';
    if (numbered) {
        if (number < 0) return;
        // The low byte names the frame nearest to where the sender stands.
        const std::size_t n = static_cast<std::size_t>(
            static_cast<int>(next_) + static_cast<int8_t>(static_cast<uint8_t>(number - (next_ & 0xFF))));
        // With next_ at 300 (low byte 44), number 42 means frame 298; a request resends that frame
        // and makes it the position.
        if (request) {
            next_ = n;
            send(n);
        } else if (c == ACK_C) {
            // An ACK naming the EOT slot ends the transfer; an ACK of the last frame moves on to
            // EOT.
            if (n >= frames.size()) {
                finished = true;
                return;
            }
            next_ = n + 1;
            send(next_);
        }
        return;
    }
    if (request) {
        if (!started_) {
            started_ = true;
            send(0);
        } else if (waiting_start_) {
            waiting_start_ = false;
            send(next_);
        } else {
            send(next_);
        }
    } else if (c == ACK_C) {
        if (next_ >= frames.size()) {
            finished = true;
            return;
        }
        ++next_;
        // After a batch header's ACK the sender waits for the receiver's next request before block
        // 1.
        if (batch_header && next_ == 1) {
            waiting_start_ = true;
            return;
        }
        send(next_);
    }
}

}  // namespace krt::blocktest
