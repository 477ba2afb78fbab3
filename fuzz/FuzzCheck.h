// What every fuzz target shares: the libFuzzer entry points and the check
// that stops the run on a broken rule (abort, so that libFuzzer keeps the
// input and the replay test fails on it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

[[noreturn]] inline void fuzzFail(const char *file, int line, const std::string &what)
{
    std::fprintf(stderr, "%s:%d: %s\n", file, line, what.c_str());
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(condition, what)                                                   \
    do {                                                                              \
        if (!(condition))                                                             \
            fuzzFail(__FILE__, __LINE__, std::string(#condition) + ": " + (what));     \
    } while (0)
