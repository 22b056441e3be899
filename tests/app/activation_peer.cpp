// Another process's side of the single-instance channel, for tests that run
// it as a different user or kill it:
//   activation_peer notify FOLDER        asks the folder's first instance to come to the front
//   activation_peer lock FOLDER          exits 0 if it could take the folder's lock, 1 if not
//   activation_peer serve FOLDER RECORD  takes the lock and serves activations until killed,
//                                        noting "ready" and then each activation in RECORD;
//                                        exits 1 when it cannot take the lock or serve

#include "activation_server.h"
#include "instance_lock.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

void Note(const std::string& record, const char* line) {
    std::ofstream(record, std::ios::app | std::ios::binary) << line << "\n" << std::flush;
}

int Serve(const std::string& folder, const std::string& record) {
    if (OpenInstanceLock(folder) == -1) {
        return 1;
    }
    CActivationServer server([&record](const std::string&) { Note(record, "activated"); });
    if (!server.Start(folder)) {
        return 1;
    }
    Note(record, "ready");
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return 2;
    }
    const std::string folder = argv[2];
    if (std::strcmp(argv[1], "notify") == 0) {
        NotifyActivationServer(folder);
        return 0;
    }
    if (std::strcmp(argv[1], "lock") == 0) {
        return OpenInstanceLock(folder) >= 0 ? 0 : 1;
    }
    if (std::strcmp(argv[1], "serve") == 0 && argc == 4) {
        return Serve(folder, argv[3]);
    }
    return 2;
}
