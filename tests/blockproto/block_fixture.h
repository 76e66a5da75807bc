// Fixture for block-protocol engine tests on the scripted line: settings for
// a send or a receive with one protocol letter, and a model receiver that
// answers the sender under test the way a plain XMODEM/YMODEM receiver does,
// with hooks for the faults a test wants to show.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "block_wire.h"
#include "support/fixture.h"

namespace krt::blocktest {

class BlockTest : public testing::ScriptedTest {
protected:
    // A file to send, with FileInfo and Settings filled as the send driver does.
    void prepare_send(char letter, const std::string& name, const std::string& content);
    // The same for a sparse file of `size` bytes whose only data are marks
    // where a wrong offset would show: at 0, just below 2 GiB and 16 bytes
    // before the end ("@offset@").
    void prepare_sparse_send(char letter, const std::string& name, int64_t size);
    // The bytes of such a file from `from` up to `to`.
    static std::string sparse_content(int64_t size, int64_t from, int64_t to);
    // A receive with the given name ("" for a batch into the current directory).
    void prepare_receive(char letter, const std::string& name);

    static void feed(const std::string& bytes, int64_t delay_cs = 0) { scripted::deliver(bytes, delay_cs); }
    static bool console_has(const std::string& text);
    static int console_count(const std::string& text);
    // What the program sent, from a position on.
    static std::string sent_from(std::size_t pos = 0);
};

// A model receiver for sender tests. It accepts blocks in order, acknowledges
// an old block again, asks again (NAK) for anything else or a bad check,
// and acknowledges EOT. Answers leave after `delay` hundredths.
class ModelReceiver {
public:
    bool crc = true;
    bool expects_header = false;  // batch: block 0 first
    bool streaming = false;       // acknowledge nothing but the header (with 'G')
    int64_t delay = 1;
    char negative = 0x15;  // NAK; a CRC receiver may ask with 'C'
    // Called for each frame (index counts all frames); a true result treats
    // it as damaged.
    std::function<bool(const Frame&, int index)> damaged;
    // Called with the answer to each frame (index counts all frames);
    // returns what goes out in its place.
    std::function<std::string(int index, const std::string& answer)> reply;
    // Called for each EOT (counting from 0); returns the answer.
    std::function<std::string(int index)> eot_answer;

    std::vector<Frame> frames;
    std::string header;   // data of block 0
    std::string file;     // accepted data, padding included
    int eots = 0;
    std::string other;    // bytes that were neither frames nor EOT
    int eot_after_frames = -1;  // frames seen when the first EOT came

    void attach();

private:
    void on_items(const std::vector<Item>& items);
    int32_t expected_ = 1;
    bool started_ = false;
    FrameSplitter splitter_;
};

// A model sender for receiver tests. Without numbers (x, y, b, g) it sends
// frames[0] on the first request, the next frame after each ACK (after the
// ACK of a batch header it waits for the next request), the same frame
// again on NAK or 'C', and EOT after the last frame until it is
// acknowledged. With numbers (SEAlink) a request names the frame to send and
// an ACK the frame after which to go on; frames.size() stands for the EOT.
//
// The line between them keeps the order of the bytes: what the sender
// answers goes out behind what is still on its way, and the line may pause
// (a bursty line: after every `burst` bytes, `burst_pause` hundredths; or
// the pauses `cuts` names inside one sending).
class ModelSender {
public:
    bool numbered = false;
    bool batch_header = false;
    std::vector<std::string> frames;
    int64_t delay = 1;
    // Replaces what goes out for frame i on its n-th sending (from 0) when
    // it returns something.
    std::function<std::string(std::size_t i, int n)> replace;
    // A pause of `pause` hundredths before byte `at` of a sending (`at` at
    // its end: before whatever follows it).
    struct Cut {
        std::size_t at;
        int64_t pause;
    };
    std::function<std::vector<Cut>(std::size_t i, int n)> cuts;
    std::size_t burst = 0;
    int64_t burst_pause = 0;
    // Hundredths each byte takes on the line (0: none): a slow line.
    int64_t byte_cs = 0;

    std::string replies;  // every byte the receiver sent
    int eots = 0;
    bool finished = false;  // the last EOT was acknowledged

    void attach();

private:
    void on_reply(char c, int number);
    void send(std::size_t i);
    void put(const std::string& out, const std::vector<Cut>& pauses);
    std::vector<int> sent_count_;
    int64_t line_free_at_ = 0;  // when the line has carried everything sent so far
    std::size_t in_burst_ = 0;
    std::size_t next_ = 0;
    bool started_ = false;
    bool waiting_start_ = false;
    std::string pending_;
};

}  // namespace krt::blocktest
