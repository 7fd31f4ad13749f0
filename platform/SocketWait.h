#pragma once

#include <chrono>

// Waits until a socket is ready for the poll() events given, or until
// timeoutMs milliseconds have passed: 0 only looks, a negative value waits
// without limit. Returns false on time-out. Errors and hang-ups count as
// ready, so that the read or write that follows reports them. Throws
// ESocketError when the wait itself fails.
bool waitForSocket(int fd, short events, int timeoutMs);

// Milliseconds left until a deadline, for poll(): rounded up so that a wait
// never ends before it and spins; 0 once it has passed.
int millisecondsUntil(std::chrono::steady_clock::time_point deadline);
