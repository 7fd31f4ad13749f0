#pragma once

#include <csignal>
#include <cstdint>
#include <sys/resource.h>

// Lets this process write files only up to a size while it lives, the way a
// full disk stops writes part-way: a write that crosses the limit goes in up
// to it, the next one fails with EFBIG. The signal such a write raises is
// ignored meanwhile.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(std::uint64_t bytes);
    ~TFileSizeLimit();

    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
    rlimit Saved{};
    struct sigaction SavedAction {};
};
