// Files with DOS behaviour: case-insensitive names, data files that never
// follow a link, and DOS text mode.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/dos/dos_files.h"
#include "host_support.h"

namespace krt {
namespace {

namespace fs = std::filesystem;

class DosFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("krt_files_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(old_cwd_);
        fs::remove_all(dir_);
    }
    static void put(const std::string& name, const std::string& content) {
        std::ofstream(name, std::ios::binary) << content;
    }
    static std::string get(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    fs::path dir_;
    fs::path old_cwd_;
};

// ---- Names ----

TEST_F(DosFiles, NamesResolveAgainstWhatExistsWhateverTheCase) {
    put("readme.txt", "r");
    fs::create_directories("Dir/Sub");
    put("Dir/Sub/file.bin", "f");
    put("UPPER.TXT", "u");
    put("dup.txt", "1");
    put("DUP.txt", "2");

    const struct {
        const char* name;
        const char* path;
    } table[] = {
        {"README.TXT", "readme.txt"},
        {"readme.txt", "readme.txt"},
        {"upper.txt", "UPPER.TXT"},
        {"DIR\\SUB\\FILE.BIN", "Dir/Sub/file.bin"},
        {"dir/sub\\File.Bin", "Dir/Sub/file.bin"},
        {"C:DIR\\SUB\\NEW.DAT", "Dir/Sub/NEW.DAT"},          // a new file keeps its given name
        {"DIR\\MISSING\\X.TXT", "Dir/MISSING/X.TXT"},        // so does everything below a missing part
        {"c:DIR\\", "Dir/"},                                 // drive letters of either case
        {"DIR\\\\SUB\\.\\FILE.BIN", "Dir/Sub/./file.bin"},  // empty components drop out
        {"dup.txt", "dup.txt"},                              // an exact match wins
        {"Dup.Txt", "DUP.txt"},                              // else the first in byte order
        {"", ""},
    };
    for (const auto& row : table) {
        EXPECT_EQ(dos_resolve_path(row.name), row.path) << row.name;
    }
}

TEST_F(DosFiles, AbsoluteNamesResolveFromTheRoot) {
    fs::create_directories("Incoming");
    put("Incoming/data.zip", "z");
    std::string upper = (dir_ / "INCOMING" / "DATA.ZIP").string();
    std::replace(upper.begin(), upper.end(), '/', '\\');
    EXPECT_EQ(dos_resolve_path(("C:" + upper).c_str()), (dir_ / "Incoming" / "data.zip").string());
    EXPECT_TRUE(dos_exists(("C:" + upper).c_str()));
}

TEST_F(DosFiles, FileOperationsFindTheirFileWhateverTheCase) {
    put("readme.txt", "hello");
    ASSERT_TRUE(dos_exists("README.TXT"));
    EXPECT_FALSE(dos_exists("README.DOC"));

    DosFileStatus st {};
    ASSERT_TRUE(dos_stat("README.TXT", st));
    EXPECT_EQ(st.size, 5);
    EXPECT_TRUE(S_ISREG(st.mode));
    EXPECT_NEAR(st.mtime, static_cast<int32_t>(time(nullptr)), 60);
    EXPECT_FALSE(dos_stat("NOTHERE.TXT", st));

    std::FILE* f = dos_open_read("README.TXT");
    ASSERT_NE(f, nullptr);
    char buf[16] = {};
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 5u);
    EXPECT_STREQ(buf, "hello");
    std::fclose(f);

    EXPECT_TRUE(dos_remove("README.TXT"));
    EXPECT_FALSE(fs::exists("readme.txt"));
    EXPECT_FALSE(dos_remove("README.TXT"));
}

TEST_F(DosFiles, OpenForReadingRefusesADirectoryAndAMissingFile) {
    fs::create_directories("folder");
    EXPECT_EQ(dos_open_read("FOLDER"), nullptr);
    EXPECT_EQ(dos_open_read("ABSENT.BIN"), nullptr);
}

// ---- Creating ----

TEST_F(DosFiles, CreateMakesANewFileUnderTheGivenNameForReadingAndWriting) {
    const mode_t old_mask = umask(022);
    std::FILE* f = dos_create("NEW.DAT");
    umask(old_mask);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fwrite("abcdef", 1, 6, f), 6u);
    std::rewind(f);
    char buf[8] = {};
    EXPECT_EQ(std::fread(buf, 1, 6, f), 6u);  // "w+b": read back through the same stream
    EXPECT_STREQ(buf, "abcdef");
    std::fclose(f);
    EXPECT_EQ(get("NEW.DAT"), "abcdef");
    EXPECT_EQ(fs::status("NEW.DAT").permissions(), fs::perms(0644));
}

TEST_F(DosFiles, CreateTruncatesAnExistingFileOfAnotherCase) {
    put("old.dat", "old content that is long");
    std::FILE* f = dos_create("OLD.DAT");
    ASSERT_NE(f, nullptr);
    std::fputs("new", f);
    std::fclose(f);
    EXPECT_EQ(get("old.dat"), "new");
    EXPECT_FALSE(fs::exists("OLD.DAT"));
}

TEST_F(DosFiles, CreateNeverFollowsALinkNorOpensAnythingButARegularFile) {
    put("target.txt", "precious");
    fs::create_symlink("target.txt", "link.txt");
    fs::create_symlink("nowhere.txt", "dangling.txt");
    fs::create_directories("adir");
    ASSERT_EQ(mkfifo("pipe", 0600), 0);

    const auto start = std::chrono::steady_clock::now();
    for (const char* name : {"LINK.TXT", "link.txt", "DANGLING.TXT", "ADIR", "PIPE"}) {
        EXPECT_EQ(dos_create(name), nullptr) << name;
    }
    EXPECT_LT(hosttest::elapsed_ms(start), 2000);  // the pipe did not block the open
    EXPECT_EQ(get("target.txt"), "precious");
    EXPECT_TRUE(fs::is_symlink("link.txt"));
    EXPECT_FALSE(fs::exists("nowhere.txt"));
}

TEST_F(DosFiles, FileTimeSetsAccessAndModificationTime) {
    put("stamp.bin", "x");
    const int32_t when = 946684800;  // 2000-01-01 00:00:00 UTC
    dos_set_file_time("STAMP.BIN", when);
    struct stat st {};
    ASSERT_EQ(stat("stamp.bin", &st), 0);
    EXPECT_EQ(st.st_mtime, when);
    EXPECT_EQ(st.st_atime, when);
    dos_set_file_time("STAMP.BIN", 0);  // 0 leaves the date alone
    ASSERT_EQ(stat("stamp.bin", &st), 0);
    EXPECT_EQ(st.st_mtime, when);
}

// ---- Text mode ----

TEST_F(DosFiles, TextWritesExpandEveryLineFeedAndReachTheDiskAtOnce) {
    DosTextFile* t = DosTextFile::open_append("LOG.TXT");
    ASSERT_NE(t, nullptr);
    t->write("A\nB\r\nC");
    // Flushed by the write: another reader sees it before the file closes.
    EXPECT_EQ(get("LOG.TXT"), "A\r\nB\r\r\nC");
    t->write("\n\n");
    EXPECT_EQ(get("LOG.TXT"), "A\r\nB\r\r\nC\r\n\r\n");
    delete t;

    put("existing.log", "first\r\n");
    t = DosTextFile::open_append("EXISTING.LOG");
    ASSERT_NE(t, nullptr);
    t->write("second\n");
    delete t;
    EXPECT_EQ(get("existing.log"), "first\r\nsecond\r\n");

    EXPECT_EQ(DosTextFile::open_append("NODIR\\LOG.TXT"), nullptr);
}

// A line that meets a full disk is not left in pieces: what the write got
// onto the disk is cut off again, and the next line starts a line.
TEST_F(DosFiles, TextWriteNeverLeavesAPieceOfALine) {
    put("dsz.log", "first\r\n");
    DosTextFile* t = DosTextFile::open_append("DSZ.LOG");
    ASSERT_NE(t, nullptr);
    // A file-size limit gives a real short write, as a disk that fills does.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 7 + 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = t->write("z 102400 38400 bps 3657 cps    0 errors     0 1024 REPORT.ZIP -1\n");
    const std::string after_short = get("dsz.log");
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(written);
    EXPECT_EQ(after_short, "first\r\n");
    EXPECT_TRUE(t->write("third\n"));
    delete t;
    EXPECT_EQ(get("dsz.log"), "first\r\nthird\r\n");

    // A device that takes nothing: the write says so, and nothing breaks.
    DosTextFile* full = DosTextFile::open_append("/dev/full");
    ASSERT_NE(full, nullptr);
    EXPECT_FALSE(full->write("line\n"));
    delete full;
}

// The received-file list: emptied at start-up and appended to only when it
// is a regular file (or missing); nothing else is removed, followed, or
// waited on.
TEST_F(DosFiles, ListFilesAreRegularFilesOnly) {
    put("target.txt", "precious");
    put("old.lst", "stale\r\n");
    fs::create_hard_link("old.lst", "other.lst");
    fs::create_symlink("target.txt", "link.lst");
    fs::create_symlink("nowhere.txt", "dangling.lst");
    fs::create_directories("dir.lst");
    ASSERT_EQ(mkfifo("fifo.lst", 0600), 0);
    std::vector<std::string> others = {"link.lst", "dangling.lst", "dir.lst", "fifo.lst"};
    // A device node of its own (the one /dev/null is), so that no fault
    // here can touch the machine's /dev/null.
    if (mknod("null.lst", S_IFCHR | 0666, makedev(1, 3)) == 0) others.push_back("null.lst");

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(dos_empty_regular_file("OLD.LST"), PlainFileReset::READY);
    EXPECT_EQ(get("other.lst"), "");
    EXPECT_EQ(fs::hard_link_count("old.lst"), 2u);
    EXPECT_EQ(dos_empty_regular_file("NEW.LST"), PlainFileReset::READY);
    EXPECT_FALSE(fs::exists("NEW.LST"));
    for (const std::string& name : others) {
        EXPECT_EQ(dos_empty_regular_file(name.c_str()), PlainFileReset::NOT_REGULAR) << name;
        EXPECT_EQ(DosTextFile::open_append_regular(name.c_str()), nullptr) << name;
    }
    EXPECT_LT(hosttest::elapsed_ms(start), 2000);  // the FIFO was never waited on
    for (const std::string& name : others) EXPECT_TRUE(fs::symlink_status(name).type() != fs::file_type::not_found);
    EXPECT_EQ(get("target.txt"), "precious");
    EXPECT_TRUE(fs::is_fifo("fifo.lst"));

    for (const char* name : {"OLD.LST", "NEW.LST"}) {
        DosTextFile* t = DosTextFile::open_append_regular(name);
        ASSERT_NE(t, nullptr) << name;
        EXPECT_TRUE(t->write("A.TXT 1\n"));
        delete t;
    }
    EXPECT_EQ(get("other.lst"), "A.TXT 1\r\n");
    EXPECT_EQ(get("NEW.LST"), "A.TXT 1\r\n");
}

std::vector<std::string> read_lines(DosTextFile& t, int size) {
    std::vector<std::string> lines;
    std::vector<char> buf(static_cast<std::size_t>(size) + 8, '#');
    for (int guard = 0; guard < 1000 && t.read_line(buf.data(), size); ++guard) {
        lines.emplace_back(buf.data());
    }
    return lines;
}

TEST_F(DosFiles, TextReadsTurnCrLfIntoLfAndStopAtControlZ) {
    put("list.txt", std::string("one\r\ntwo\nthree\rx\r\n\r\nlast\x1A" "after\r\nmore\r\n"));
    DosTextFile* t = DosTextFile::open_read("LIST.TXT");
    ASSERT_NE(t, nullptr);
    const std::vector<std::string> expected = {"one\n", "two\n", "three\rx\n", "\n", "last"};
    EXPECT_EQ(read_lines(*t, 80), expected);
    char buf[8];
    EXPECT_FALSE(t->read_line(buf, sizeof buf));  // ^Z stays the end
    EXPECT_EQ(t->bytes_read(), 25u);  // up to and with the ^Z, a CR LF as two
    t->rewind();
    EXPECT_EQ(read_lines(*t, 80), expected);
    delete t;
    EXPECT_EQ(DosTextFile::open_read("NOFILE.TXT"), nullptr);
}

TEST_F(DosFiles, LongTextLinesComeInPiecesOfTheGivenSize) {
    put("long.txt", "abcdefghij\r\nxy\r\nz");
    DosTextFile* t = DosTextFile::open_read("long.txt");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(read_lines(*t, 4), (std::vector<std::string> {"abc", "def", "ghi", "j\n", "xy\n", "z"}));
    t->rewind();
    // A CR LF split by the size limit still reads as one line feed.
    EXPECT_EQ(read_lines(*t, 3), (std::vector<std::string> {"ab", "cd", "ef", "gh", "ij", "\n", "xy", "\n", "z"}));
    t->rewind();
    EXPECT_EQ(read_lines(*t, 2).size(), 15u);  // one character each, CR LF as one
    t->rewind();
    char one[1] = {'#'};
    EXPECT_FALSE(t->read_line(one, 1));  // no room for a character
    EXPECT_EQ(one[0], '\0');
    delete t;
}

}  // namespace
}  // namespace krt
