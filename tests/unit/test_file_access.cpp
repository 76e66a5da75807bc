// Name check and splitting, block reading and writing with text conversion,
// the overwrite and free-space rules, and a received file finished or
// discarded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "host/dos/dos_files.h"
#include "support/fixture.h"
#include "transfer/file_access.h"
#include "transfer/received_name.h"
#include "transfer/result_log.h"
#include "transfer/run_names.h"

namespace krt {
namespace {

using testing::ScriptedTest;
using testing::sent_text;

class FileAccess : public ScriptedTest {
protected:
    // Runs one whole text-mode receive into OUT.TXT and returns the bytes that reached the disk.
    // Overwrite is on, so each call replaces the file the previous call left. The blocks go
    // through write_block one at a time, so a conversion that spans two blocks shows up in the
    // result.
    std::string write_text_blocks(std::initializer_list<std::string> blocks) {
        set_full_name("OUT.TXT");
        settings.overwrite = 1;
        // text_eof is reset before each file. The third TextConversion case shows that once a
        // Ctrl-Z is met, nothing after it is stored, in that block or in any later one.
        file_info.text_eof = 0;
        EXPECT_EQ(create_for_receive(), 0);
        // Text mode for the writes below. BinaryBlocksAreWrittenUnchanged keeps the fixture's own
        // setting and gets its bytes back unchanged.
        file_info.binary = 0;
        for (const std::string& b : blocks)
            EXPECT_EQ(write_block(reinterpret_cast<const uint8_t*>(b.data()), static_cast<int>(b.size())), 0);
        // The close must come before read_file. Written bytes can still sit in the stream buffer
        // until the close, as FailureOnCloseIsAWriteFailure shows.
        EXPECT_EQ(close_received_file(), 0);
        return read_file("OUT.TXT");
    }
};

// Each case gives the name as typed and the compress setting. It then gives the expected
// upper-cased full name, its directory, short name and extension, and the transfer option. Only
// DOCS/README.TXT with compress 3 gets option 3; .ZIP, no extension, .Z and compress 0 all give 0.
// In the last case the short name is cut to eight characters before the extension:
// VERYLONGFILENAME.TXT becomes VERYLONG.TXT, while full_name keeps the whole name.
TEST_F(FileAccess, NameCheckSplitsAndChoosesTransportOption) {
    struct Case {
        const char* name;
        int16_t compress;
        const char* full, *dir, *short_name, *ext;
        int16_t option;
    } cases[] = {
        {"c:\\dl\\file.zip", 3, "C:\\DL\\FILE.ZIP", "C:\\DL\\", "FILE.ZIP", ".ZIP", 0},
        {"docs/readme.txt", 3, "DOCS/README.TXT", "DOCS/", "README.TXT", ".TXT", 3},
        {"readme.txt", 0, "README.TXT", "", "README.TXT", ".TXT", 0},
        {"noext", 3, "NOEXT", "", "NOEXT", "", 0},
        {"a.z", 3, "A.Z", "", "A.Z", ".Z", 0},  // leading part of a listed extension
        {"", 3, "", "", "", "", 0},
        {"verylongfilename.txt", 0, "VERYLONGFILENAME.TXT", "", "VERYLONG.TXT", ".TXT", 0},
    };
    for (const Case& c : cases) {
        // compress is set before set_full_name and name_check, because the option is chosen inside
        // name_check.
        settings.compress = c.compress;
        set_full_name(c.name);
        // ASSERT ends the loop at the first refused name, and the streamed name shows which case
        // failed.
        ASSERT_EQ(name_check(), 0) << c.name;
        EXPECT_STREQ(file_info.full_name, c.full);
        EXPECT_STREQ(file_info.dir_part, c.dir);
        EXPECT_STREQ(file_info.short_name, c.short_name);
        EXPECT_STREQ(file_info.ext, c.ext);
        EXPECT_EQ(file_info.xfer_option, c.option) << c.name;
    }
}

// A '*' or '?' anywhere in the name makes name_check return 1 and print the name exactly as given.
// The console is cleared on each pass so that each message is compared on its own.
TEST_F(FileAccess, WildcardsAreRefused) {
    for (const char* name : {"*.ZIP", "FILE?.TXT"}) {
        scripted::clear_console();
        set_full_name(name);
        EXPECT_EQ(name_check(), 1);
        EXPECT_EQ(scripted::console(), std::string("\nFilename '") + name + "' makes no sense!\n");
    }
}

// The directory (400), base (50) and extension (30) each overrun their buffers. split_name returns
// false and fills every part to its size minus one with a terminator, never writing past the end.
TEST_F(FileAccess, SplitNeverOverflowsItsBuffers) {
    const std::string dir(400, 'D');
    const std::string name = dir + "\\" + std::string(50, 'N') + "." + std::string(30, 'E');
    char dir_part[DIR_PART_SIZE], short_name[SHORT_NAME_SIZE], ext[EXT_SIZE];
    EXPECT_FALSE(split_name(name.c_str(), dir_part, sizeof dir_part, short_name, sizeof short_name,
                            ext, sizeof ext));
    EXPECT_EQ(std::strlen(dir_part), DIR_PART_SIZE - 1u);
    EXPECT_EQ(std::strlen(short_name), SHORT_NAME_SIZE - 1u);
    EXPECT_EQ(std::strlen(ext), EXT_SIZE - 1u);
}

// A 10-byte file is read into a 128-byte block. read_block returns 10 and fills bytes 10 to 127
// with 0x1A (Ctrl-Z). At end of file the next call returns 0.
TEST_F(FileAccess, ReadBlockPadsWithCtrlZ) {
    make_file("ten.bin", "0123456789");
    set_full_name("TEN.BIN");
    ASSERT_EQ(open_for_send(), 0);
    uint8_t block[128];
    EXPECT_EQ(read_block(block, 128), 10);
    EXPECT_EQ(std::memcmp(block, "0123456789", 10), 0);
    for (int i = 10; i < 128; ++i) EXPECT_EQ(block[i], 0x1A);
    EXPECT_EQ(read_block(block, 128), 0);
    close_sent_file();
}

TEST_F(FileAccess, ReadErrorIsReportedOnceAndCancels) {
    make_file("ten.bin", "0123456789");
    set_full_name("TEN.BIN");
    ASSERT_EQ(open_for_send(), 0);
    uint8_t block[128];
    EXPECT_EQ(read_block(block, 128), 10);
    // A successful read sends nothing to the line.
    EXPECT_TRUE(scripted::sent().empty());
    close_sent_file();
    // A directory opens as a stream, but every read of it fails.
    set_full_name("SUB");
    // The stream is set directly instead of through open_for_send. dir_ is the fixture directory
    // that relative names such as F.BIN resolve to.
    file_info.file = std::fopen(dir_.c_str(), "rb");
    ASSERT_NE(file_info.file, nullptr);
    // The failed read returns 0, prints the error with the name given to set_full_name, and sends
    // the cancel sequence, which starts with ten 0x18 bytes.
    EXPECT_EQ(read_block(block, 128), 0);
    EXPECT_EQ(scripted::console(), "\n! ERROR reading SUB\n");
    EXPECT_EQ(sent_text().substr(0, 10), std::string(10, '\x18'));
    // The sent record is emptied so that the next read can show nothing more goes out.
    scripted::clear_sent();
    // A second read on the same failed stream still returns 0 and pads with 0x1A. It neither
    // repeats the message nor sends the cancel again.
    EXPECT_EQ(read_block(block, 128), 0);
    EXPECT_EQ(block[0], 0x1A);
    EXPECT_EQ(scripted::console(), "\n! ERROR reading SUB\n");
    EXPECT_TRUE(scripted::sent().empty());
    close_sent_file();
}

// A missing file makes open_for_send return -1 and print the name in the message.
TEST_F(FileAccess, OpenForSendReportsMissingFile) {
    set_full_name("MISSING.BIN");
    EXPECT_EQ(open_for_send(), -1);
    EXPECT_EQ(scripted::console(), "\n! Can't open MISSING.BIN!\n");
}

TEST_F(FileAccess, TextConversion) {
    // A bare LF and a bare CR each become CR LF, and an existing CR LF is kept as it is.
    EXPECT_EQ(write_text_blocks({"A\nB\rC\r\n"}), "A\r\nB\r\nC\r\n");
    // A CR that ends a block is stored alone, and the LF that opens the next block gets its own
    // CR, so "one\r" + "\ntwo" gives CR CR LF.
    EXPECT_EQ(write_text_blocks({"one\r", "\ntwo"}), "one\r\r\ntwo");
    // Everything from the 0x1A on is dropped, including the whole later block.
    EXPECT_EQ(write_text_blocks({"keep\x1Agone", "also gone"}), "keep");
}

TEST_F(FileAccess, BinaryBlocksAreWrittenUnchanged) {
    set_full_name("BIN.DAT");
    ASSERT_EQ(create_for_receive(), 0);
    // CR, Ctrl-Z and LF, which text mode would change, plus 0 and 0xFF, all come back exactly as
    // written.
    const uint8_t data[] = {'\r', 0x1A, '\n', 0, 0xFF};
    EXPECT_EQ(write_block(data, sizeof data), 0);
    EXPECT_EQ(close_received_file(), 0);
    EXPECT_EQ(read_file("BIN.DAT"), std::string(reinterpret_cast<const char*>(data), sizeof data));
}

// With overwrite 0, an existing file is refused. The call returns -1, prints the message, leaves
// the old content and keeps failed at 0, so a refusal is not counted as a failure.
TEST_F(FileAccess, ExistingFileNeedsOverwrite) {
    make_file("OLD.TXT", "old content");
    set_full_name("OLD.TXT");
    EXPECT_EQ(create_for_receive(), -1);
    EXPECT_EQ(scripted::console(), "\nAttempt to overwrite OLD.TXT, transfer cancelled!\n");
    EXPECT_EQ(read_file("OLD.TXT"), "old content");
    EXPECT_EQ(settings.failed, 0);

    // With overwrite allowed, the create truncates the old file to empty.
    settings.overwrite = 1;
    ASSERT_EQ(create_for_receive(), 0);
    EXPECT_EQ(close_received_file(), 0);
    EXPECT_EQ(read_file("OLD.TXT"), "");
}

// Within one run a file is never stored over one the run received, even
// where existing files may be replaced; once that file is gone, its name is
// free again.
TEST_F(FileAccess, FileReceivedInThisRunIsNeverOverwritten) {
    make_file("OLD.TXT", "from before the run");
    settings.overwrite = 1;
    set_full_name("OLD.TXT");
    ASSERT_EQ(create_for_receive(), 0);
    EXPECT_EQ(close_received_file(), 0);
    // Noting the name makes the file the run's. After that, even overwrite 1 refuses it.
    log_received_name(file_info.full_name);
    // The match ignores case and a leading "./". The message repeats the name exactly as it was
    // given.
    for (const char* name : {"OLD.TXT", "old.txt", "./OLD.TXT"}) {
        scripted::clear_console();
        set_full_name(name);
        EXPECT_EQ(create_for_receive(), -1) << name;
        EXPECT_EQ(scripted::console(), std::string("\nAttempt to overwrite ") + name + ", transfer cancelled!\n");
    }
    set_full_name("NEW.TXT");
    EXPECT_EQ(create_for_receive(), 0);
    EXPECT_EQ(close_received_file(), 0);
    // Once the file is gone from the disk, the same name is accepted again.
    std::filesystem::remove(dir_ / "OLD.TXT");
    set_full_name("OLD.TXT");
    EXPECT_EQ(create_for_receive(), 0);
    EXPECT_EQ(close_received_file(), 0);
}

TEST_F(FileAccess, FreeSpaceRule) {
    // 98 sectors give 50176 free bytes.
    scripted::set_free_space(98 * 512);  // DOS counts whole 512-byte sectors
    set_full_name("BIG.BIN");
    // A 40000-byte file needs 40000 + 10240 = 50240, which is more than 50176. The call returns
    // -1, prints both figures and sets failed to 1.
    EXPECT_EQ(check_disk_space(40000), -1);
    EXPECT_EQ(scripted::console(), "\nNot enough disk space, file needs: 50240 bytes, avail: 50176\n");
    EXPECT_EQ(settings.failed, 1);
    settings.failed = 0;
    // 39936 + 10240 equals the free space exactly and fits; one byte more does not.
    EXPECT_EQ(check_disk_space(50176 - 10240), 0);
    EXPECT_EQ(settings.failed, 0);
    EXPECT_EQ(check_disk_space(50176 - 10240 + 1), -1);
}

TEST_F(FileAccess, LargeDiskIsNeverFull) {
    // 40 GiB free: disk_free reports at least 2000000000, and a 1000000000-byte file fits.
    scripted::set_free_space(40ull << 30);
    EXPECT_GE(disk_free("C:\\X"), 2000000000u);
    set_full_name("HUGE.BIN");
    EXPECT_EQ(check_disk_space(1000000000), 0);
}

TEST_F(FileAccess, FreeSpaceIsTheRealFigurePastTwoGigabytes) {
    // The old service caps at 2147450880; the check uses the whole figure,
    // and its message never shows a wrapped or negative number.
    struct Case {
        uint64_t space;
        int64_t needed;
        bool fits;
        const char* message;
    };
    // Each case adds 10240 to the needed size and compares it with the free space counted in whole
    // sectors. 2 GiB + 512 free against exactly that much needed fits. 4 GiB − 1 needs 4294977535.
    // INT64_MAX is shown as it is, not wrapped by the addition. A negative size counts as 0, so it
    // needs 10240.
    const Case cases[] = {
        {76ull << 30, (int64_t{2} << 30) - 10240, true, ""},
        {76ull << 30, (int64_t{4} << 30) - 1, true, ""},
        {76ull << 30, (int64_t{5} << 30), true, ""},
        {(uint64_t{2} << 30) + 512, (int64_t{2} << 30) - 10240 + 512, true, ""},
        {uint64_t{2} << 30, (int64_t{2} << 30) - 10240 + 1, false,
         "\nNot enough disk space, file needs: 2147483649 bytes, avail: 2147483648\n"},
        {3ull << 30, (int64_t{4} << 30) - 1, false,
         "\nNot enough disk space, file needs: 4294977535 bytes, avail: 3221225472\n"},
        {1ull << 40, INT64_MAX, false,
         "\nNot enough disk space, file needs: 9223372036854775807 bytes, avail: 1099511627776\n"},
        {1000, -5, false, "\nNot enough disk space, file needs: 10240 bytes, avail: 512\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.needed);
        scripted::clear_console();
        settings.failed = 0;
        scripted::set_free_space(c.space);
        set_full_name("HUGE.BIN");
        // disk_free rounds down to whole 512-byte sectors, so 1000 free bytes give 512.
        EXPECT_EQ(disk_free("HUGE.BIN"), c.space / 512 * 512);
        EXPECT_EQ(check_disk_space(c.needed), c.fits ? 0 : -1);
        EXPECT_EQ(scripted::console(), c.message);
        EXPECT_EQ(settings.failed, c.fits ? 0 : 1);
    }
}

// /dev/full accepts the open, but its writes fail. Here the 8192-byte write_block returns -1, sets
// failed, prints the disk-full message and sends "Transfer cancelled" to the remote.
TEST_F(FileAccess, WriteFailureCancelsAndMarksFailed) {
    set_full_name("FULL.DAT");
    file_info.file = std::fopen("/dev/full", "wb");
    ASSERT_NE(file_info.file, nullptr);
    std::vector<uint8_t> data(8192, 'x');
    EXPECT_EQ(write_block(data.data(), 8192), -1);
    EXPECT_EQ(settings.failed, 1);
    EXPECT_NE(scripted::console().find("\n! ERROR writing FULL.DAT. Disk full??\n"), std::string::npos);
    EXPECT_NE(sent_text().find("Transfer cancelled"), std::string::npos);
    // write_block leaves the stream open after the failure, so the test closes it and clears the
    // pointer.
    std::fclose(file_info.file);
    file_info.file = nullptr;
}

TEST_F(FileAccess, FailureOnCloseIsAWriteFailure) {
    set_full_name("FULL.DAT");
    file_info.file = std::fopen("/dev/full", "wb");
    ASSERT_NE(file_info.file, nullptr);
    const uint8_t data[10] = {};
    // The 10 bytes stay buffered, so write_block reports success. The error only appears when the
    // stream is closed, and close_received_file still clears the pointer.
    EXPECT_EQ(write_block(data, 10), 0);  // still in the stream buffer
    EXPECT_EQ(close_received_file(), -1);
    EXPECT_EQ(settings.failed, 1);
    EXPECT_EQ(file_info.file, nullptr);
}

// A file stored whole: one result line and one transfer log line, its date,
// its list line, the count, and it is the run's from then on. A failure
// after that (a later discard) cannot take it away again.
TEST_F(FileAccess, FinishedFileIsLoggedListedAndCountedOnceAndKept) {
    settings.protocol = 'z';
    settings.batch = 1;
    settings.list_path = "LIST.TXT";
    // Opening the transfer log makes finish_received_file write the log line that is checked
    // below.
    settings.log_file = DosTextFile::open_append("DSZ.LOG");
    set_full_name("GOT.BIN");
    ASSERT_EQ(name_check(), 0);
    file_info.size = 3;
    // dos_stat later reads back this same value from the stored file.
    file_info.mtime = 01234567;
    file_info.errors = 2;
    ASSERT_EQ(create_for_receive(), 0);
    EXPECT_EQ(write_block(reinterpret_cast<const uint8_t*>("abc"), 3), 0);
    // Finishing with 3 bytes writes the result line, the log line and the list line, and counts
    // the file in files_done.
    EXPECT_EQ(finish_received_file(3), 0);
    // A discard right after the finish must leave the finished file in place.
    discard_received_file();
    delete settings.log_file;
    settings.log_file = nullptr;

    EXPECT_EQ(read_file("GOT.BIN"), "abc");
    EXPECT_EQ(file_info.file, nullptr);
    EXPECT_EQ(settings.files_done, 1);
    DosFileStatus st{};
    ASSERT_TRUE(dos_stat("GOT.BIN", st));
    EXPECT_EQ(st.mtime, 01234567);
    const std::string log = read_file("DSZ.LOG");
    // The log line starts with the protocol letter and the right-aligned byte count.
    EXPECT_EQ(log.substr(0, 9), "z      3 ") << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("    2 errors     0 1024 GOT.BIN -1"), std::string::npos) << log;
    // Batch mode with list_path set appends the name, a blank, the size and CR LF to the list.
    EXPECT_EQ(read_file("LIST.TXT"), "GOT.BIN 3\r\n");
    EXPECT_NE(scripted::console().find("\rGOT.BIN, 3 bytes received in "), std::string::npos) << scripted::console();
    settings.overwrite = 1;
    // The name is refused even though overwrite is now on, because the finish made the file the
    // run's.
    EXPECT_EQ(create_for_receive(), -1);  // stored by this run
}

// A discard removes the file this run created and has not finished, open
// or already closed (a receiver closes it before it confirms the end), and
// nothing else: not a file whose creation was refused, not one that was
// never created.
TEST_F(FileAccess, DiscardRemovesOnlyTheUnfinishedFileThisRunCreated) {
    struct Case {
        const char* name;
        bool existed;
        void (*steps)();
        bool kept;
    };
    // In "replaced with y", a file that existed before this run is removed too, once this run's
    // create had truncated it. "refused to overwrite" and "never created" keep the old file, and
    // "finished" keeps the file that was received.
    const Case cases[] = {
        {"open", false,
         [] {
             ASSERT_EQ(create_for_receive(), 0);
             EXPECT_EQ(write_block(reinterpret_cast<const uint8_t*>("part"), 4), 0);
         },
         false},
        {"closed", false,
         [] {
             ASSERT_EQ(create_for_receive(), 0);
             EXPECT_EQ(write_block(reinterpret_cast<const uint8_t*>("part"), 4), 0);
             EXPECT_EQ(close_received_file(), 0);
         },
         false},
        {"replaced with y", true,
         [] {
             settings.overwrite = 1;
             ASSERT_EQ(create_for_receive(), 0);
         },
         false},
        {"refused to overwrite", true, [] { EXPECT_EQ(create_for_receive(), -1); }, true},
        {"never created", true, [] {}, true},
        {"finished", false,
         [] {
             ASSERT_EQ(create_for_receive(), 0);
             EXPECT_EQ(finish_received_file(0), 0);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with overwrite off, no names recorded for the run and no F.BIN. The old
        // file is made only when the case has one.
        settings.overwrite = 0;
        forget_run_names();
        std::filesystem::remove(dir_ / "F.BIN");
        if (c.existed) make_file("F.BIN", "before");
        set_full_name("F.BIN");
        c.steps();
        discard_received_file();
        EXPECT_EQ(file_info.file, nullptr);
        EXPECT_EQ(std::filesystem::exists(dir_ / "F.BIN"), c.kept);
        // A second failure finds nothing more to drop.
        make_file("F.BIN", "later");
        discard_received_file();
        EXPECT_EQ(read_file("F.BIN"), "later");
    }
}

// The last bytes reach the disk at the close: when that fails the file is
// not received (no line, no count, not the run's), and a discard still
// removes it.
TEST_F(FileAccess, FinishFailingOnTheCloseStoresNothing) {
    set_full_name("GOT.BIN");
    ASSERT_EQ(create_for_receive(), 0);
    // The created file's stream is swapped for /dev/full, so the three buffered bytes fail only
    // when finish closes the stream.
    std::fclose(file_info.file);
    file_info.file = std::fopen("/dev/full", "wb");
    ASSERT_NE(file_info.file, nullptr);
    EXPECT_EQ(write_block(reinterpret_cast<const uint8_t*>("abc"), 3), 0);  // still buffered
    scripted::clear_console();
    EXPECT_EQ(finish_received_file(3), -1);
    EXPECT_EQ(settings.files_done, 0);
    EXPECT_EQ(settings.failed, 1);
    EXPECT_EQ(scripted::console().find("received"), std::string::npos) << scripted::console();
    // A failed finish leaves the name free for the run, as the later discard and removal show.
    EXPECT_FALSE(received_in_this_run("GOT.BIN"));
    discard_received_file();
    // The discard still removes the created GOT.BIN, even though its stream is already gone.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "GOT.BIN"));
}

// Names from the remote: blanks and the characters DOS never allows in a
// name become '_', like control characters, so the name is one field of the
// transfer log line.
TEST_F(FileAccess, ReceivedNamesLoseBlanksAndForbiddenCharacters) {
    // Each case pairs a name as sent by the remote with the local name. "dir name/ my file.txt"
    // loses its directory, and its leading blank becomes '_'. In the long name, the blanks are
    // replaced before it is cut to eight characters: LONG_NAM.TXT.
    struct Case {
        std::string remote;
        const char* local;
    } cases[] = {
        {"A B C.TXT", "A_B_C.TXT"},
        {"a*b?.t<x", "A_B_.T_X"},
        {"q\"u>o|t.z", "Q_U_O_T.Z"},
        {"dir name/ my file.txt", "_MY_FILE.TXT"},
        {"x\x1b y", "X__Y"},
        {"   ", "___"},
        {"ok-nm_1.t~t", "OK-NM_1.T~T"},
        {"long name with blanks.txt", "LONG_NAM.TXT"},
    };
    settings.protocol = 'y';
    settings.line = 2400;
    settings.log_file = DosTextFile::open_append("DSZ.LOG");
    ASSERT_NE(settings.log_file, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remote);
        char out[SHORT_NAME_SIZE];
        ASSERT_TRUE(make_received_name(reinterpret_cast<const uint8_t*>(c.remote.data()),
                                       static_cast<int>(c.remote.size()), out, sizeof out));
        EXPECT_STREQ(out, c.local);
        std::strcpy(file_info.short_name, out);
        set_full_name(out);
        // The zero-status call starts the timing, and the call with status 'r' writes one log line
        // for this name.
        log_result(0, 0, 0);
        log_result('r', 0, 100);
    }
    delete settings.log_file;
    settings.log_file = nullptr;
    std::istringstream log(read_file("DSZ.LOG"));
    std::string line;
    for (const Case& c : cases) {
        ASSERT_TRUE(std::getline(log, line));
        std::istringstream fields(line);
        // The line is split at whitespace into exactly twelve words: word 10 is the name and word
        // 11 is -1. A blank left in a name would shift both.
        std::vector<std::string> words{std::istream_iterator<std::string>(fields), {}};
        ASSERT_EQ(words.size(), 12u) << line;
        EXPECT_EQ(words[10], c.local);
        EXPECT_EQ(words[11], "-1");
    }
}

}  // namespace
}  // namespace krt
