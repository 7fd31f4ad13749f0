#pragma once

// Waits until a socket is ready for the poll() events given, or until
// timeoutMs milliseconds have passed: 0 only looks, a negative value waits
// without limit. Returns false on time-out. Errors and hang-ups count as
// ready, so that the read or write that follows reports them. Throws
// ESocketError when the wait itself fails.
bool waitForSocket(int fd, short events, int timeoutMs);
