/*
 * Entry point that hands RunMainWindow to RunDownloader and exits with its result.
 */
#include "downloader_app.h"

int main(int argc, char** argv) {
    return RunDownloader(argc, argv, RunMainWindow);
}
