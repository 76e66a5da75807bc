// DOS services on Linux: the local clock, free space and idling.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <thread>

#include "host/dos/dos_free_space.h"
#include "host/dos/dos_services.h"
#include "link/clock.h"

namespace krt {
namespace {

constexpr uint64_t DOS_CAP = 2147483647;  // 2^31 - 1

uint64_t product(const DosFreeSpace& f) {
    // As the program multiplies: the cluster size in 16 bits, then 32 bits.
    const uint16_t cluster = static_cast<uint16_t>(f.sectors_per_cluster * f.bytes_per_sector);
    return uint64_t{cluster} * f.free_clusters;
}

int32_t week_cs(const ClockReading& r) {
    return ((r.weekday * 24 + r.hour) * 60 + r.minute) * 6000 + r.second * 100 + r.hundredths;
}

TEST(FreeSpace, ByteCountsBecomeAnswersThatNeverOverstateOrOverflow) {
    const uint64_t table[] = {0,
                              511,
                              512,
                              50000,
                              10240 + 40000,
                              uint64_t{32} * 1024 * 1024 - 1,
                              uint64_t{32} * 1024 * 1024,
                              uint64_t{1} << 30,
                              DOS_CAP - 1,
                              DOS_CAP,
                              uint64_t{1} << 31,
                              uint64_t{4} << 30,
                              uint64_t{5} << 40,
                              UINT64_MAX};
    for (uint64_t bytes : table) {
        const DosFreeSpace f = dos_free_space_for_bytes(bytes);
        const uint32_t cluster = uint32_t{f.sectors_per_cluster} * f.bytes_per_sector;
        EXPECT_TRUE(f.ok) << bytes;
        EXPECT_GT(cluster, 0u) << bytes;
        EXPECT_LE(cluster, 0xFFFFu) << bytes;  // survives the 16-bit product
        EXPECT_LE(product(f), DOS_CAP) << bytes;
        EXPECT_LE(product(f), bytes) << bytes;
        // Below the cap, the answer is short of the truth by less than a cluster.
        if (bytes < DOS_CAP - cluster) {
            EXPECT_GT(product(f) + cluster, bytes) << bytes;
        }
        if (bytes >= 512) {
            EXPECT_GT(product(f), 0u) << bytes;
        }
    }
    EXPECT_EQ(product(dos_free_space_for_bytes(50000)), 49664u);  // 97 sectors of 512
    EXPECT_EQ(product(dos_free_space_for_bytes(uint64_t{5} << 40)), 2147450880u);
}

uint64_t ext_product(const DosExtFreeSpace& f) {
    return uint64_t{f.sectors_per_cluster} * f.bytes_per_sector * f.available_clusters;
}

TEST(FreeSpace, ExtendedAnswerIsTheWholeFigure) {
    // 32-bit counts: within a 512-byte sector of the truth up to 2 TiB, and
    // never above it beyond.
    const uint64_t table[] = {0, 511, 512, 50000, DOS_CAP, uint64_t{1} << 31, (uint64_t{2} << 30) - 10240,
                              (uint64_t{4} << 30) - 1, uint64_t{76} << 30, (uint64_t{2} << 40) - 1,
                              uint64_t{2} << 40, uint64_t{5} << 50, UINT64_MAX};
    for (uint64_t bytes : table) {
        const DosExtFreeSpace f = dos_ext_free_space_for_bytes(bytes);
        EXPECT_TRUE(f.ok) << bytes;
        EXPECT_LE(ext_product(f), bytes) << bytes;
        const uint64_t cluster = uint64_t{f.sectors_per_cluster} * f.bytes_per_sector;
        EXPECT_LT(bytes - ext_product(f), cluster) << bytes;
        if (bytes < (uint64_t{2} << 40)) {
            EXPECT_EQ(ext_product(f), bytes / 512 * 512) << bytes;
        }
    }
}

class FreeSpaceOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("krt_free_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                std::to_string(getpid()));
        std::filesystem::create_directories(dir_ / "sub");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(FreeSpaceOnDisk, AnswersForTheFileSystemThatHoldsThePath) {
    struct statvfs fs {};
    ASSERT_EQ(statvfs(dir_.c_str(), &fs), 0);
    const uint64_t truth = uint64_t{fs.f_bavail} * fs.f_frsize;
    const uint64_t expected = product(dos_free_space_for_bytes(truth));

    // The file need not exist, nor its directory; the drive letter is dropped
    // and the case of the names does not matter.
    std::string upper = (dir_ / "SUB" / "NEW.ZIP").string();
    for (const std::string& path :
         {(dir_ / "file.zip").string(), (dir_ / "missing" / "deeper" / "x").string(), "C:" + upper, dir_.string()}) {
        const DosFreeSpace f = dos_get_free_space(0, path.c_str());
        ASSERT_TRUE(f.ok) << path;
        // Other processes write meanwhile: allow a few megabytes of drift.
        const uint64_t got = product(f);
        EXPECT_LE(got > expected ? got - expected : expected - got, uint64_t{8} << 20) << path;
        if (truth >= (uint64_t{64} << 20)) {
            EXPECT_GT(got, 0u) << path;
        }
    }
    EXPECT_FALSE(dos_get_free_space(27, dir_.c_str()).ok);

    // The extended service answers the same file system with its real
    // figure, not the old service's cap.
    const DosExtFreeSpace ext = dos_get_ext_free_space(0, (dir_ / "missing" / "x").c_str());
    ASSERT_TRUE(ext.ok);
    const uint64_t got = ext_product(ext);
    EXPECT_LE(got > truth ? got - truth : truth - got, uint64_t{8} << 20);
    EXPECT_FALSE(dos_get_ext_free_space(27, dir_.c_str()).ok);
}

TEST(DosClock, ReadingsAreInRangeAndMatchTheLocalTime) {
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    const ClockReading r = dos_get_clock();
    EXPECT_LE(r.weekday, 6);
    EXPECT_LE(r.hour, 23);
    EXPECT_LE(r.minute, 59);
    EXPECT_LE(r.second, 59);
    EXPECT_LE(r.hundredths, 99);
    // Same moment within a few seconds (the anchor may be older than now).
    const int32_t mine = (r.weekday * 24 + r.hour) * 3600 + r.minute * 60 + r.second;
    const int32_t theirs = (local.tm_wday * 24 + local.tm_hour) * 3600 + local.tm_min * 60 + local.tm_sec;
    int32_t diff = mine > theirs ? mine - theirs : theirs - mine;
    if (diff > 7 * 86400 / 2) diff = 7 * 86400 - diff;  // across the week's end
    EXPECT_LE(diff, 5);
}

TEST(DosClock, ReadingsAdvanceSteadily) {
    int32_t last = week_cs(dos_get_clock());
    const int32_t first = last;
    for (int i = 0; i < 2000; ++i) {
        const int32_t now = week_cs(dos_get_clock());
        if (now < last) {
            EXPECT_LT(now, 100) << "only the wrap at Sunday 00:00 may go back";
        }
        last = now;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    int32_t advanced = week_cs(dos_get_clock()) - first;
    if (advanced < 0) advanced += WEEK_CS;
    EXPECT_GE(advanced, 5);
    EXPECT_LT(advanced, 500);
}

TEST(DosIdle, GivesTheProcessorAwayInsteadOfSpinning) {
    EXPECT_EQ(dos_desqview_probe(), 0xFF);  // no DESQview
    EXPECT_NE(dos_doubledos_probe(), 1);    // no DoubleDOS
    EXPECT_NE(dos_doubledos_probe(), 2);
    timespec cpu0 {}, cpu1 {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
        dos_idle();
        desqview_give_up_slice();
        doubledos_give_up_slice();
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
    const double cpu = double(cpu1.tv_sec - cpu0.tv_sec) + double(cpu1.tv_nsec - cpu0.tv_nsec) / 1e9;
    EXPECT_GE(wall, 0.03);  // each call let time pass
    EXPECT_LT(cpu, wall / 2);
}

}  // namespace
}  // namespace krt
