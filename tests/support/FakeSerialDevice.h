#pragma once

#include "platform/SerialDevice.h"

#include <memory>
#include <string>
#include <vector>

// What a fake serial device was asked to do, and how it is to behave. The
// test keeps this record; the device that it hands to a channel writes into
// it.
struct FakeSerialRecord {
    static constexpr TSerialHandle Handle = 7;

    // One line a call: "open /dev/ttyS2", "setEventMask 0",
    // "setTimeouts 500 5000 5000", "configure 115200 8 0 0", "write rx",
    // "read 57", "purge", "close 7".
    std::vector<std::string> Calls;

    bool FailOpen = false;
    bool FailEventMask = false;
    bool FailTimeouts = false;
    bool FailConfigure = false;
    int WriteLimit = -1; // the most bytes a write takes; -1 for all
    std::string Reply;   // placed in the input by every write
    std::string Input;   // what reads hand out; a purge empties it
    int PurgeError = 0;  // the error number a purge reports
};

std::unique_ptr<TSerialDevice> makeFakeSerialDevice(std::shared_ptr<FakeSerialRecord> record);
