#include "platform/SocketWait.h"

#include "platform/SocketErrors.h"

#include <chrono>
#include <poll.h>

bool waitForSocket(int fd, short events, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int wait = -1;
        if (timeoutMs >= 0) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        pollfd entry{fd, events, 0};
        const int result = ::poll(&entry, 1, wait);
        if (result > 0)
            return true;
        if (result == 0)
            return false;
        if (errno != EINTR)
            throw ESocketError(std::error_code(errno, std::system_category()));
    }
}
