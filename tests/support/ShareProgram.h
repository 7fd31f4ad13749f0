#pragma once

#include "tests/support/ChildProcess.h"

#include <memory>

// lumivar-cli sharing a meter (share, or log --share), started by the test as
// a child process, and the ports it listens on, from the line where it says
// so.
class TShareProgram {
public:
    // Waits for that line; throws std::runtime_error when it does not come.
    explicit TShareProgram(std::unique_ptr<TChildProcess> Started);

    // Ends it as a service manager does; its status.
    int stop();

    std::unique_ptr<TChildProcess> Process;
    int Port = 0;
    int DiscoveryPort = 0;
};
