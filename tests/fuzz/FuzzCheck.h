#pragma once

#include <cstdio>
#include <cstdlib>

// Stops the run at a broken property, so that the fuzzer keeps the input and
// the corpus replay fails.
inline void fuzzCheck(bool holds, const char* property)
{
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\n", property);
        std::abort();
    }
}
