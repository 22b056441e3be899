#pragma once

#include <cstdint>
#include <string>

// The web-browser control renders a program's pages in its oldest document
// mode unless the current user's feature-control key names the program: a
// DWORD value named after the executable's file name. 11001 asks for the
// newest standards mode, which the one-line page's web font needs.
constexpr wchar_t kBrowserEmulationKey[] =
    L"Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION";
constexpr uint32_t kBrowserEmulationMode = 11001;

// The full path of this process's executable; empty if it cannot be had.
std::wstring ExecutablePath();

// The file name of this process's executable ("korvath-downloader.exe").
std::wstring ExecutableFileName();

// Writes this executable's value under the current user's key; call before the
// first control is made. False when the value could not be written.
bool SetBrowserEmulation();
