// Digests read through read-only mappings of real files, files that end
// before the bytes asked for, and files cut while other threads read them.

#include "bus_fault_guard_posix.h"
#include "file_bytes.h"
#include "manifest_builder.h"
#include "mapped_read.h"
#include "md5.h"
#include "temp_dir.h"
#include "text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    uint32_t state = 12345;
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 23);
    }
    return bytes;
}

class CDescriptor {
public:
    explicit CDescriptor(const fs::path& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~CDescriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    int Get() const { return fd; }

private:
    int fd;
};

// The digest of the range, or "short".
std::string Hashed(int fd, uint64_t offset, uint64_t size) {
    CMd5Stream md5;
    switch (HashMapped(fd, offset, size, md5)) {
    case MappedHash::Done:
        return Utf16ToUtf8(md5.Finish());
    case MappedHash::Short:
        return "short";
    case MappedHash::Unavailable:
        return "unavailable";
    }
    return "?";
}

} // namespace

// The range asked for and nothing else, across the mapping windows and at
// offsets off a page; a file that ends before the range's end reads as
// short, whether the end falls in the last page (whose tail reads as zeros)
// or pages before it (which fault). A small range is left to a read.
TEST(MappedRead, DigestsTheRangeOrTellsTheFileEndedBeforeIt) {
    enum Outcome { Whole, Short, Unavailable };
    struct Row {
        const char* what;
        size_t fileSize;
        uint64_t offset;
        uint64_t size;
        Outcome outcome;
    };
    const Row rows[] = {
        {"whole file", 3 << 20, 0, 3 << 20, Whole},
        {"off a page, across windows", (20 << 20) + 123, 4097, (17 << 20) + 5, Whole},
        {"up to the last byte", (1 << 20) + 1, 1, 1 << 20, Whole},
        {"ends inside the last page", (1 << 20) + 1000, 0, (1 << 20) + 4000, Short},
        {"ends pages before the range's end", 1 << 20, 0, 3 << 20, Short},
        {"ends a window before the range", 1 << 20, 10 << 20, 1 << 20, Short},
        {"empty file", 0, 0, 1 << 20, Short},
        {"a range too small to be worth a mapping", 5000, 0, 4096, Unavailable},
    };
    CTempDir temp;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path path = temp.Path() / "file.bin";
        const std::string bytes = Pattern(row.fileSize);
        WriteBytes(path, bytes);
        CDescriptor file(path);
        ASSERT_GE(file.Get(), 0);
        const std::string expected =
            row.outcome == Whole ? Md5Text(std::string_view(bytes).substr(row.offset, row.size))
                                 : (row.outcome == Short ? "short" : "unavailable");
        EXPECT_EQ(Hashed(file.Get(), row.offset, row.size), expected);
    }
}

// Threads hash the pieces of a file over and over while it is cut to a
// third: every piece is either whole with its true digest or short, and the
// pieces past the cut read as short once it is done.
TEST(MappedRead, AFileCutWhileThreadsHashItNeverYieldsAWrongDigest) {
    constexpr size_t kPiece = 1 << 20;
    constexpr size_t kPieces = 24;
    constexpr size_t kCut = 8 * kPiece + 1000;
    CTempDir temp;
    const fs::path path = temp.Path() / "cut.bin";
    const std::string bytes = Pattern(kPieces * kPiece);
    WriteBytes(path, bytes);
    std::vector<std::string> digests;
    for (size_t i = 0; i < kPieces; ++i) {
        digests.push_back(Md5Text(std::string_view(bytes).substr(i * kPiece, kPiece)));
    }
    CDescriptor file(path);
    ASSERT_GE(file.Get(), 0);

    std::atomic<bool> cut{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 6; ++round) {
                for (size_t i = t; i < kPieces; i += 2) {
                    const bool wasCut = cut.load();
                    const std::string got = Hashed(file.Get(), i * kPiece, kPiece);
                    const bool pastCut = (i + 1) * kPiece > kCut;
                    if (got != digests[i] && got != "short") {
                        ++wrong;
                    }
                    if (wasCut && pastCut && got != "short") {
                        ++wrong;
                    }
                    if (!pastCut && got != digests[i]) {
                        ++wrong;
                    }
                }
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    fs::resize_file(path, kCut);
    cut = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    // After the threads, every piece past the cut is short.
    for (size_t i = 8; i < kPieces; ++i) {
        EXPECT_EQ(Hashed(file.Get(), i * kPiece, kPiece), "short") << "piece " << i;
    }
}

// The guard takes only the faults of the range it guards: a fault elsewhere
// still ends the process, and one inside a guard leaves it running.
TEST(MappedRead, AFaultOutsideAGuardStillEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CTempDir temp;
    const fs::path path = temp.Path() / "page.bin";
    WriteBytes(path, std::string(100, 'x'));
    const long page = ::sysconf(_SC_PAGESIZE);
    ASSERT_TRUE(CBusFaultGuard::Ready());
    CDescriptor file(path);
    void* view = ::mmap(nullptr, 2 * page, PROT_READ, MAP_SHARED, file.Get(), 0);
    ASSERT_NE(view, MAP_FAILED);
    const volatile char* second = static_cast<const char*>(view) + page;

    EXPECT_FALSE(CBusFaultGuard::Run(view, 2 * page, [&] { (void)*second; }));
    // A guard over another range does not take the fault either.
    EXPECT_EXIT(
        {
            CBusFaultGuard::Run(view, page, [&] { (void)*second; });
            std::_Exit(0);
        },
        [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); }, "");
    EXPECT_EXIT(
        {
            (void)*second;
            std::_Exit(0);
        },
        [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); }, "");
    ::munmap(view, 2 * page);
}
