#include "tests/support/FileSizeLimit.h"

#include <stdexcept>

TFileSizeLimit::TFileSizeLimit(std::uint64_t bytes)
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (sigaction(SIGXFSZ, &ignore, &SavedAction) != 0 || getrlimit(RLIMIT_FSIZE, &Saved) != 0)
        throw std::runtime_error("cannot limit the file size");
    rlimit limit = Saved;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        sigaction(SIGXFSZ, &SavedAction, nullptr);
        throw std::runtime_error("cannot limit the file size");
    }
}

TFileSizeLimit::~TFileSizeLimit()
{
    setrlimit(RLIMIT_FSIZE, &Saved);
    sigaction(SIGXFSZ, &SavedAction, nullptr);
}
