#include "folder_system.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <filesystem>

namespace {

// The probe library sits in a folder beside the test program, where no
// search looks by itself.
std::filesystem::path ProbeLibrary() {
    std::array<wchar_t, MAX_PATH> program{};
    ::GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
    return std::filesystem::path(program.data()).parent_path() / "ui_probe" /
           "korvath_ui_probe.dll";
}

// Its own process: the search order it changes holds for the whole process.
TEST(EnterFolder, LibrariesAreNoLongerLoadedFromTheCurrentFolder) {
    ASSERT_TRUE(std::filesystem::exists(ProbeLibrary())) << ProbeLibrary().string();
    CTempDir before;
    CTempDir saves;
    std::filesystem::copy_file(ProbeLibrary(), before.Path() / "korvath_probe_before.dll");
    std::filesystem::copy_file(ProbeLibrary(), saves.Path() / "korvath_probe_after.dll");

    // Until then the current folder is searched: a library there is loaded.
    ASSERT_TRUE(::SetCurrentDirectoryW(before.Path().c_str()));
    const HMODULE found = ::LoadLibraryW(L"korvath_probe_before.dll");
    ASSERT_NE(found, nullptr);
    ::FreeLibrary(found);

    ASSERT_TRUE(EnterFolder(saves.Path().u16string()));
    ASSERT_TRUE(std::filesystem::equivalent(std::filesystem::current_path(), saves.Path()));
    const HMODULE planted = ::LoadLibraryW(L"korvath_probe_after.dll");
    EXPECT_EQ(planted, nullptr);
    if (planted) {
        ::FreeLibrary(planted);
    }
    // The system's own libraries still load.
    const HMODULE system = ::LoadLibraryW(L"version.dll");
    EXPECT_NE(system, nullptr);
    if (system) {
        ::FreeLibrary(system);
    }
    // The temporary folders go afterwards; a current folder cannot be removed.
    std::filesystem::current_path(ProbeLibrary().parent_path());
}

} // namespace
