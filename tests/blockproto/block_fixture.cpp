#include "block_fixture.h"

#include "host/scripted_host.h"
#include "transfer/file_access.h"
#include "transfer/file_info.h"
#include "transfer/settings.h"

namespace krt::blocktest {

namespace {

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
    if (letter != 's') settings.streaming = letter == 'g' ? 1 : 0;
}

}  // namespace

void BlockTest::prepare_send(char letter, const std::string& name, const std::string& content) {
    set_protocol('s', letter);
    make_file(name, content);
    set_full_name(name.c_str());
    name_check();
    file_info.size = static_cast<int32_t>(content.size());
    file_info.mtime = 1700000000;
    file_info.mode = 0100644;
    file_info.errors = 0;
}

void BlockTest::prepare_receive(char letter, const std::string& name) {
    set_protocol('r', letter);
    set_full_name(name.c_str());
    name_check();
    settings.batch = file_info.short_name[0] == 0 ? 1 : 0;
    file_info.errors = 0;
}

bool BlockTest::console_has(const std::string& text) {
    return scripted::console().find(text) != std::string::npos;
}

int BlockTest::console_count(const std::string& text) {
    int n = 0;
    const std::string& c = scripted::console();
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
            if (eots == 0) eot_after_frames = static_cast<int>(frames.size());
            answer = eot_answer ? eot_answer(eots) : std::string(1, ACK_C);
            ++eots;
        } else {
            const Frame& f = item.frame;
            frames.push_back(f);
            const int index = static_cast<int>(frames.size()) - 1;
            const int expected_low = expected_ & 0xFF;
            const int behind = (expected_low - f.number) & 0xFF;
            const bool bad = !f.check_ok || f.complement != 0xFF - f.number || (damaged && damaged(f, index));
            if (bad) {
                if (!streaming) answer = std::string(1, NAK_C);
            } else if (f.number == expected_low) {
                if (expected_ == 0) {
                    header = f.data;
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
        }
        if (!answer.empty()) scripted::deliver(answer, delay);
    }
}

}  // namespace krt::blocktest
