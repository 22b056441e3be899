// Runs a fuzz target over the files and folders named on the command line,
// each input also cut at every length, so that the corpus runs under ctest
// without a fuzzing engine.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

size_t Replay(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(stream)),
                                     std::istreambuf_iterator<char>());
    for (size_t length = 0; length <= bytes.size(); ++length) {
        // A copy of exactly the length, so that reads past it are caught.
        const std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + length);
        LLVMFuzzerTestOneInput(prefix.data(), prefix.size());
    }
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    size_t inputs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::directory_iterator(path)) {
                if (entry.is_regular_file()) {
                    inputs += Replay(entry.path());
                }
            }
        } else {
            inputs += Replay(path);
        }
    }
    std::printf("replayed %zu inputs\n", inputs);
    return inputs > 0 ? 0 : 1;
}
