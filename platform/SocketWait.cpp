#include "platform/SocketWait.h"

#include "platform/SocketErrors.h"

#include <algorithm>
#include <climits>
#include <poll.h>

int millisecondsUntil(std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return 0;
    return static_cast<int>(std::min<long long>(left.count(), INT_MAX));
}

bool waitForSocket(int fd, short events, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd entry{fd, events, 0};
        const int result = ::poll(&entry, 1, timeoutMs >= 0 ? millisecondsUntil(deadline) : -1);
        if (result > 0)
            return true;
        if (result == 0)
            return false;
        if (errno != EINTR)
            throw ESocketError(std::error_code(errno, std::system_category()));
    }
}
