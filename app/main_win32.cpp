#include "downloader_app.h"

#include <windows.h>

// The graphical entry with a wide command line; the command line and the
// show state are not used.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    char name[] = "korvath-downloader";
    char* argv[] = {name, nullptr};
    return RunDownloader(1, argv, RunMainWindow);
}
