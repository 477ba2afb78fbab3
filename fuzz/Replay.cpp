// Runs a fuzz target over files and folders of inputs, one after the other,
// as an ordinary program: the normal test build replays the corpus and every
// reproducer in regressions/ this way. A broken rule aborts the run; the
// last "replaying" line names the input.
#include "FuzzCheck.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

static std::vector<fs::path> inputsOf(const fs::path &arg)
{
    if (!fs::is_directory(arg))
        return {arg};
    std::vector<fs::path> files;
    for (const auto &entry : fs::directory_iterator(arg)) {
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

int main(int argc, char **argv)
{
    LLVMFuzzerInitialize(&argc, &argv);
    int replayed = 0;
    for (int i = 1; i < argc; ++i) {
        for (const fs::path &file : inputsOf(argv[i])) {
            std::cerr << "replaying " << file.string() << std::endl;
            std::ifstream in(file, std::ios::binary);
            const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            if (!in.good() && !in.eof()) {
                std::cerr << "cannot read " << file.string() << std::endl;
                return 1;
            }
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
            ++replayed;
        }
    }
    std::cerr << "replayed " << replayed << " inputs" << std::endl;
    return replayed > 0 ? 0 : 1;
}
