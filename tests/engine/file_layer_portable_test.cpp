// The file layer as every platform's build runs it: long save folders with
// deep names, sizing, cutting, the read-only bit, what does not open and
// temporary files.

#include "platform_files.h"
#include "temp_dir.h"
#include "text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string Utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

LocalFile In(const fs::path& folder, const std::string& name) {
    return {Utf8(folder), name};
}

// Writes bytes as the whole file through the layer, its folders made first.
bool Put(CFileLayer& files, const LocalFile& file, const std::string& bytes) {
    files.CreateDirectories(DirectoryPart(file));
    std::FILE* stream = files.Open(file, "ab");
    if (!stream) {
        return false;
    }
    const bool wrote = files.Write(stream, bytes.data(), bytes.size()) == bytes.size();
    return files.Close(stream) && wrote;
}

// The whole file read back through the layer; false when it cannot be read.
bool Get(CFileLayer& files, const LocalFile& file, std::string& bytes) {
    std::FILE* stream = files.Open(file, "rb");
    if (!stream) {
        return false;
    }
    uint64_t length = 0;
    bool read = files.Length(stream, length) && files.Seek(stream, 0);
    bytes.assign(static_cast<size_t>(length), '\0');
    read = read && files.Read(stream, bytes.data(), bytes.size()) == bytes.size();
    files.Close(stream);
    return read;
}

// A save folder of 250 characters (as Windows counts them, its drive included)
// with names below it that take the whole path past 400.
TEST(FileLayerEverywhere, DeepNamesBelowA250CharacterSaveFolder) {
    CTempDir temp;
    const std::u16string start = Utf8ToUtf16(Utf8(temp.Path() / "保存 目录 "));
    ASSERT_LT(start.size() + 2, 250u) << "the temporary folder's path is too long";
    const fs::path folder = temp.Path() / ("保存 目录 " + std::string(250 - 2 - start.size(), 's'));
    ASSERT_EQ(Utf8ToUtf16(Utf8(folder)).size() + 2, 250u);
    const std::string name =
        "/层级 1/" + std::string(100, 'd') + "/" + std::string(100, 'e') + "/数据 #1 & 2.pak";

    CFileLayer files;
    const LocalFile file = In(folder, name);
    ASSERT_TRUE(Put(files, file, "hello, deep file"));
    EXPECT_TRUE(files.Exists(file));
    EXPECT_TRUE(files.Exists(In(folder, "/层级 1/")));
    std::string bytes;
    ASSERT_TRUE(Get(files, file, bytes));
    EXPECT_EQ(bytes, "hello, deep file");
}

TEST(FileLayerEverywhere, AllocateSizesWithZerosAndTruncateCuts) {
    CTempDir temp;
    CFileLayer files;
    const LocalFile file = In(temp.Path(), "/Data/a.pak");
    ASSERT_TRUE(Put(files, file, "abc"));

    constexpr uint64_t kSize = 1 << 20;
    std::FILE* stream = files.Open(file, "r+b");
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(files.Allocate(stream, kSize), AllocateResult::Allocated);
    // A file already that long, or longer, is left alone.
    EXPECT_EQ(files.Allocate(stream, 10), AllocateResult::Allocated);
    uint64_t length = 0;
    ASSERT_TRUE(files.Length(stream, length));
    EXPECT_EQ(length, kSize);
    ASSERT_TRUE(files.Seek(stream, kSize - 2));
    ASSERT_EQ(files.Write(stream, "yz", 2), 2u);
    ASSERT_TRUE(files.Close(stream));

    std::string bytes;
    ASSERT_TRUE(Get(files, file, bytes));
    ASSERT_EQ(bytes.size(), kSize);
    EXPECT_EQ(bytes.substr(0, 3), "abc");
    EXPECT_EQ(bytes.substr(3, kSize - 5), std::string(kSize - 5, '\0'));
    EXPECT_EQ(bytes.substr(kSize - 2), "yz");

    ASSERT_TRUE(files.Truncate(file, 2));
    ASSERT_TRUE(Get(files, file, bytes));
    EXPECT_EQ(bytes, "ab");
    EXPECT_FALSE(files.Truncate(In(temp.Path(), "/Data/missing.pak"), 0));
}

TEST(FileLayerEverywhere, ClearReadOnlyGivesTheOwnerWriteAgain) {
    CTempDir temp;
    CFileLayer files;
    const LocalFile file = In(temp.Path(), "/locked.bin");
    ASSERT_TRUE(Put(files, file, "x"));
    const fs::path path = temp.Path() / "locked.bin";
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    ASSERT_EQ(fs::status(path).permissions() & fs::perms::owner_write, fs::perms::none);
    files.ClearReadOnly(file);
    EXPECT_NE(fs::status(path).permissions() & fs::perms::owner_write, fs::perms::none);
    std::FILE* stream = files.Open(file, "r+b");
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(files.Close(stream));
}

TEST(FileLayerEverywhere, FoldersAndMissingFilesDoNotOpen) {
    CTempDir temp;
    CFileLayer files;
    fs::create_directories(temp.Path() / "folder");
    const LocalFile folder = In(temp.Path(), "/folder");
    EXPECT_TRUE(files.Exists(folder));
    const LocalFile missing = In(temp.Path(), "/missing/file.bin");
    EXPECT_FALSE(files.Exists(missing));
    for (const char* mode : {"rb", "ab", "r+b"}) {
        EXPECT_EQ(files.Open(folder, mode), nullptr) << mode;
    }
    EXPECT_EQ(files.Open(missing, "rb"), nullptr);
    EXPECT_EQ(files.Open(missing, "r+b"), nullptr);
    EXPECT_FALSE(files.Truncate(folder, 0));
    // A name that climbs out of the save folder is refused.
    ASSERT_TRUE(Put(files, In(temp.Path(), "/folder/inside.bin"), "in"));
    const LocalFile climbing = In(temp.Path() / "folder", "/../folder/inside.bin");
    EXPECT_FALSE(files.Exists(climbing));
    EXPECT_EQ(files.Open(climbing, "rb"), nullptr);
}

// A temporary file reads back what was written at any offset, and leaves
// nothing in the folder once closed (on Linux it never has a name).
TEST(FileLayerEverywhere, ATemporaryFileLeavesNothingBehind) {
    CTempDir temp;
    CFileLayer files;
    const fs::path folder = temp.Path() / "save";
    fs::create_directories(folder / "Data");
    std::FILE* file = files.OpenTemporary(In(folder, "Data/"));
    ASSERT_NE(file, nullptr);
    const std::string bytes(300000, 'k');
    EXPECT_EQ(files.Write(file, bytes.data(), bytes.size()), bytes.size());
    ASSERT_TRUE(files.Seek(file, 100));
    EXPECT_EQ(files.Write(file, "xyz", 3), 3u);
    std::string back(6, '\0');
    EXPECT_EQ(files.ReadAt(file, 98, back.data(), back.size()), back.size());
    EXPECT_EQ(back, "kkxyzk");
    EXPECT_EQ(files.ReadAt(file, 299998, back.data(), back.size()), 2u);
    EXPECT_TRUE(files.Close(file));
    EXPECT_TRUE(fs::is_empty(folder / "Data"));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

    EXPECT_EQ(files.OpenTemporary(In(folder, "Missing/")), nullptr);
}

} // namespace
