/*
 * replay.cpp - runs a fuzz target's LLVMFuzzerTestOneInput on every file of
 * the corpus folders (or the files) named on the command line, in name
 * order, without libFuzzer: the corpora become ordinary tests of every
 * build.  A failing input aborts, as it does under the fuzzer; the last
 * input's name is on stderr before it runs.
 *
 *   replay_TARGET [--every N] DIR|FILE...
 *
 * --every N runs every Nth input of the sorted list (the first, the
 * N+1st, ...): the builds that run under an emulator replay a fixed part of
 * the large corpora, the native builds all of them.
 */
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    size_t                every = 1;
    int                   first = 1;
    if (argc > 2 && std::string(argv[1]) == "--every") {
        long n = std::strtol(argv[2], nullptr, 10);
        if (n < 1) {
            std::fprintf(stderr, "--every takes a number from 1\n");
            return 2;
        }
        every = static_cast<size_t>(n);
        first = 3;
    }
    for (int i = first; i < argc; ++i) {
        std::error_code ec;
        if (fs::is_directory(argv[i], ec)) {
            for (const auto &e : fs::directory_iterator(argv[i]))
                if (e.is_regular_file()) files.push_back(e.path());
        } else {
            files.emplace_back(argv[i]);
        }
    }
    std::sort(files.begin(), files.end());
    if (every > 1) {
        std::vector<fs::path> part;
        for (size_t i = 0; i < files.size(); i += every) part.push_back(files[i]);
        files.swap(part);
    }
    if (files.empty()) {
        std::fprintf(stderr, "no inputs\n");
        return 1;
    }
    auto t0 = std::chrono::steady_clock::now();
    for (const fs::path &p : files) {
        std::ifstream in(p, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", p.string().c_str());
            return 1;
        }
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::fprintf(stderr, "input %s\n", p.filename().string().c_str());
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%zu inputs replayed in %.2f s\n", files.size(), secs);
    return 0;
}
