/*
 * Reads the version resource and the first icon group of the built executables in the test
 * binary's own folder, and compares them with the values the build passes in as macros. Programs()
 * decides which executables both tests visit, BinFolder() locates them, and StringValue() reads
 * single strings from a version block already loaded. The first test works on a copy of that
 * block, while the second maps each executable as data, walks the icon group's entries and has
 * Windows decode each picture. None of the programs is run.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The programs of the product beside this test, with their descriptions.
struct Program {
    const wchar_t* file;
    const wchar_t* description;
};

std::vector<Program> Programs() {
    std::vector<Program> programs{{L"korvath-manifest.exe", L"Korvath manifest tool"}};
    // The macro is read by a plain if, so the build has to define it as a value such as 0 or 1;
    // leaving it undefined stops compilation.
    if (KORVATH_WITH_DOWNLOADER) {
        programs.push_back({L"korvath-downloader.exe", L"《Korvath》下载器"});
    }
    return programs;
}

fs::path BinFolder() {
    wchar_t path[MAX_PATH];
    // A null module means the running test executable. The returned length leaves out the
    // terminator, so the path is built from it directly.
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(std::wstring(path, length)).parent_path();
}

std::wstring StringValue(const std::vector<char>& block, const std::wstring& name) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring query = L"\\StringFileInfo\\080404b0\\" + name;
    if (!VerQueryValueW(block.data(), query.c_str(), &value, &length) || length == 0) {
        return L"<none>";
    }
    // The pointer leads into block, so the text is copied out before the caller can release it.
    return std::wstring(static_cast<const wchar_t*>(value));
}

#pragma pack(push, 2)
// Two-byte packing keeps an entry at its 14 bytes on disk. Default alignment would pad it to 16,
// and entries[1] onwards would be read from the wrong place.
struct GroupIconEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
};
struct GroupIconHeader {
    WORD reserved, type, count;
};
#pragma pack(pop)

// Releases the mapped module at the end of each loop pass, also when an ASSERT leaves the test
// early.
struct ModuleFree {
    void operator()(HMODULE module) const { FreeLibrary(module); }
};

} // namespace

TEST(ProgramDetailsTest, VersionInformationNamesTheProductAndTheProgram) {
    const std::string version = KORVATH_VERSION;
    const unsigned major = std::stoul(version);
    // std::stoul stops at the first character that is no digit: "2.5.1" gives 2 above, and "5.1"
    // gives 5 here. The rest of the version is covered by the string comparisons below.
    const unsigned minor = std::stoul(version.substr(version.find('.') + 1));
    const std::wstring wideVersion(version.begin(), version.end());
    for (const Program& program : Programs()) {
        SCOPED_TRACE(fs::path(program.file).string());
        const std::wstring path = (BinFolder() / program.file).wstring();
        DWORD handle = 0;
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
        ASSERT_GT(size, 0u) << "no version information";
        std::vector<char> block(size);
        ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

        void* fixed = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &fixed, &length));
        ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
        const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
        EXPECT_EQ(info->dwSignature, 0xFEEF04BDu);
        // The high word holds the major number and the low word the minor, so 2.5 is 0x00020005.
        EXPECT_EQ(info->dwFileVersionMS, (major << 16) | minor);
        EXPECT_EQ(info->dwProductVersionMS, (major << 16) | minor);
        EXPECT_EQ(info->dwFileType, static_cast<DWORD>(VFT_APP));

        EXPECT_EQ(StringValue(block, L"ProductName"), L"《Korvath》下载器");
        EXPECT_EQ(StringValue(block, L"CompanyName"), L"Brimlo");
        EXPECT_EQ(StringValue(block, L"FileDescription"), program.description);
        EXPECT_EQ(StringValue(block, L"OriginalFilename"), program.file);
        EXPECT_EQ(StringValue(block, L"FileVersion"), wideVersion);
        EXPECT_EQ(StringValue(block, L"ProductVersion"), wideVersion);
    }
}

TEST(ProgramDetailsTest, IconComesInEverySizeAndEachDecodes) {
    const std::set<int> sizes{16, 24, 32, 48, 64, 128, 256};
    for (const Program& program : Programs()) {
        SCOPED_TRACE(fs::path(program.file).string());
        const std::wstring path = (BinFolder() / program.file).wstring();
        std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleFree> module(LoadLibraryExW(
            path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
        ASSERT_TRUE(module);
        // The shell shows the first icon group: number 1.
        HRSRC group = FindResourceW(module.get(), MAKEINTRESOURCEW(1), RT_GROUP_ICON);
        ASSERT_NE(group, nullptr) << "no icon";
        const auto* header =
            static_cast<const GroupIconHeader*>(LockResource(LoadResource(module.get(), group)));
        ASSERT_NE(header, nullptr);
        ASSERT_EQ(header->type, 1);
        const auto* entries = reinterpret_cast<const GroupIconEntry*>(header + 1);
        std::set<int> found;
        for (WORD i = 0; i < header->count; ++i) {
            // A byte cannot hold 256, so the format stores that width as 0.
            const int width = entries[i].width == 0 ? 256 : entries[i].width;
            found.insert(width);
            // An entry only describes its picture; the pixels are a separate RT_ICON resource
            // found by the entry's id.
            HRSRC picture = FindResourceW(module.get(), MAKEINTRESOURCEW(entries[i].id), RT_ICON);
            ASSERT_NE(picture, nullptr) << width;
            auto* bits = static_cast<BYTE*>(LockResource(LoadResource(module.get(), picture)));
            HICON icon = CreateIconFromResourceEx(bits, SizeofResource(module.get(), picture), TRUE,
                                                  0x00030000, width, width, LR_DEFAULTCOLOR);
            EXPECT_NE(icon, nullptr) << "the " << width << " pixel icon does not decode";
            ICONINFO iconInfo{};
            BITMAP bitmap{};
            if (icon && GetIconInfo(icon, &iconInfo)) {
                GetObjectW(iconInfo.hbmColor, sizeof(bitmap), &bitmap);
                EXPECT_EQ(bitmap.bmWidth, width);
                // GetIconInfo hands over copies of both bitmaps, which the caller has to delete
                // apart from the icon itself.
                DeleteObject(iconInfo.hbmColor);
                DeleteObject(iconInfo.hbmMask);
            }
            if (icon) {
                DestroyIcon(icon);
            }
        }
        // Equality fails on a missing size and on an extra one. Several entries of one width count
        // once.
        EXPECT_EQ(found, sizes);
    }
}
