// Another process's side of the single-instance channel, for tests that run
// it as a different user:
//   activation_peer notify FOLDER   asks the folder's first instance to come to the front
//   activation_peer lock FOLDER     exits 0 if it could take the folder's lock, 1 if not

#include "activation_server.h"
#include "instance_lock.h"

#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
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
    return 2;
}
