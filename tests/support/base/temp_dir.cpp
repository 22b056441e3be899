/*
 * Makes a folder with a random name under the system's temporary folder and deletes it with its
 * contents when the object goes. The constructor throws when it gets no folder, while the
 * destructor works through error codes, so a failed clean-up is not reported.
 */
#include "temp_dir.h"

#include <random>
#include <stdexcept>
#include <system_error>

CTempDir::CTempDir() {
    // A fresh name, made by create_directory only where nothing is, and
    // private to the user.
    std::random_device seed;
    std::mt19937_64 random(seed());
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate =
            base / ("korvath-test-" + std::to_string(random() % 1000000000000ULL));
        std::error_code error;
        // False without an error means that the name is already taken, so the next one is tried. A
        // real error, such as a missing right, would meet other names too.
        if (std::filesystem::create_directory(candidate, error)) {
            std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, error);
            path = candidate;
            return;
        }
        if (error) {
            break;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

CTempDir::~CTempDir() {
    std::error_code ignored;
    // Files made read-only by a test must not stop the removal.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    // Deleting an entry needs rights on the folder that holds it; each folder gets them back
    // before the iterator steps into it.
    for (auto it = std::filesystem::recursive_directory_iterator(path, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path, ignored);
}
