#include "tests/support/FakeSerialDevice.h"

#include <algorithm>
#include <cstring>

namespace {

class FakeSerialDevice final : public TSerialDevice {
public:
    explicit FakeSerialDevice(std::shared_ptr<FakeSerialRecord> record)
        : Record(std::move(record))
    {}

    TSerialHandle open(const std::string& path) override
    {
        Record->Calls.push_back("open " + path);
        return Record->FailOpen ? InvalidSerialHandle : FakeSerialRecord::Handle;
    }

    bool setEventMask(TSerialHandle, unsigned mask) override
    {
        Record->Calls.push_back("setEventMask " + std::to_string(mask));
        return !Record->FailEventMask;
    }

    bool setTimeouts(TSerialHandle, const TSerialTimeouts& timeouts) override
    {
        Record->Calls.push_back("setTimeouts " + std::to_string(timeouts.ReadIntervalMs) + " " +
                                std::to_string(timeouts.ReadTotalMs) + " " +
                                std::to_string(timeouts.WriteTotalMs));
        return !Record->FailTimeouts;
    }

    bool configure(TSerialHandle, const TSerialLine& line) override
    {
        Record->Calls.push_back("configure " + std::to_string(line.Rate) + " " +
                                std::to_string(line.DataBits) + " " + std::to_string(line.Parity) +
                                " " + std::to_string(line.StopBits));
        return !Record->FailConfigure;
    }

    int write(TSerialHandle, const void* data, int count) override
    {
        const int taken = Record->WriteLimit < 0 ? count : std::min(count, Record->WriteLimit);
        Record->Calls.push_back("write " +
                                std::string(static_cast<const char*>(data),
                                            static_cast<std::size_t>(std::max(taken, 0))));
        Record->Input += Record->Reply;
        return taken;
    }

    int read(TSerialHandle, void* buffer, int count) override
    {
        Record->Calls.push_back("read " + std::to_string(count));
        const std::size_t n = std::min(Record->Input.size(), static_cast<std::size_t>(count));
        std::memcpy(buffer, Record->Input.data(), n);
        Record->Input.erase(0, n);
        return static_cast<int>(n);
    }

    int purgeInput(TSerialHandle) override
    {
        Record->Calls.push_back("purge");
        Record->Input.clear();
        return Record->PurgeError;
    }

    void close(TSerialHandle handle) override
    {
        Record->Calls.push_back("close " + std::to_string(handle));
    }

private:
    std::shared_ptr<FakeSerialRecord> Record;
};

} // namespace

std::unique_ptr<TSerialDevice> makeFakeSerialDevice(std::shared_ptr<FakeSerialRecord> record)
{
    return std::make_unique<FakeSerialDevice>(std::move(record));
}
