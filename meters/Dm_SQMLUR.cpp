#include "meters/Dm_SQMLUR.h"

#include "platform/Cancel.h"
#include "platform/SysfsRegistry.h"
#include "platform/Text.h"

#include <algorithm>

namespace {

constexpr int readingReplyBytes = 57;
constexpr int unitInfoReplyBytes = 39;
// The longest calibration reply known is 57 characters and CR LF; a few more
// bytes let a longer line end at its line feed.
constexpr int calibrationReplyBytes = 64;
// Longer than every reply, so that a raw exchange ends at the line feed.
constexpr int rawReplyBytes = 128;

const std::string deviceKeys = "SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS";
const std::string presentPortsKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

// Closes the view's key on every way out of the search.
class TKeyCloser {
public:
    explicit TKeyCloser(TRegistryView& registry)
        : Registry(registry)
    {}
    ~TKeyCloser() { Registry.closeKey(); }
    TKeyCloser(const TKeyCloser&) = delete;
    TKeyCloser& operator=(const TKeyCloser&) = delete;

private:
    TRegistryView& Registry;
};

} // namespace

TDmSQMLUR::TDmSQMLUR()
    : TDmSQMLUR(makeSystemSerialDevice())
{}

TDmSQMLUR::TDmSQMLUR(std::unique_ptr<TSerialDevice> Device)
    : Comm(std::make_unique<TSerialComm>(std::move(Device)))
{
    SetRate(115200);
    SetDataBits(8);
    SetParity(ParityNone);
    SetStopBits(StopBitsOne);
}

TDmSQMLUR::~TDmSQMLUR()
{
    Disconnect();
}

void TDmSQMLUR::Connect()
{
    if (Comm->Cancelled())
        throw ECancelled();
    try {
        Comm->Open();
    } catch (const ESerial& error) {
        if (Comm->Cancelled())
            throw ECancelled();
        throw ESqm("Could not connect with SQM-LU/R.\n" + error.Message());
    }
}

void TDmSQMLUR::Cancel()
{
    Comm->Cancel();
}

void TDmSQMLUR::ClearCancel()
{
    Comm->ClearCancel();
}

void TDmSQMLUR::Disconnect()
{
    Comm->Close();
}

std::string TDmSQMLUR::exchange(const char* request, int replyBytes, bool toLineFeed)
{
    if (Comm->Cancelled())
        throw ECancelled();
    if (!Comm->IsOpen())
        throw ESqm("SQM-LU/R connection has been dropped.\nPlease try again.");
    Comm->PurgeInput();
    try {
        Comm->Write(request, 2);
    } catch (const ESerial&) {
        if (Comm->Cancelled())
            throw ECancelled();
        throw;
    }
    std::string reply(static_cast<std::size_t>(replyBytes), '\0');
    const int received = toLineFeed ? Comm->ReadLine(reply.data(), replyBytes)
                                    : Comm->Read(reply.data(), replyBytes);
    // Whatever comes after the reply must not be taken for the next one.
    Comm->PurgeInput();
    // A reply cut short by a cancel is no reply.
    if (Comm->Cancelled())
        throw ECancelled();
    if (received <= 0)
        throw ESqm("SQM-LU/R did not return the requested reading.\n");
    reply.resize(static_cast<std::size_t>(received));
    return reply;
}

void TDmSQMLUR::ReadUnitData()
{
    UnitData.clear();
    ClearTimestamp();
    UnitData = exchange("rx", readingReplyBytes);
    StampReading();
}

void TDmSQMLUR::ReadUnitInfo()
{
    UnitInfo.clear();
    UnitInfo = exchange("ix", unitInfoReplyBytes);
}

void TDmSQMLUR::ReadCalibration()
{
    UnitCalibration.clear();
    UnitCalibration = exchange("cx", calibrationReplyBytes, true);
}

std::string TDmSQMLUR::ExchangeRaw(const std::string& Request)
{
    if (Request.size() != 2)
        throw ESqm("A request to the meter is two bytes.");
    const std::string reply = exchange(Request.c_str(), rawReplyBytes, true);
    // Passed on, a reply cut short would leave the program that waits for the
    // meter's line waiting, and a line end alone holds nothing: neither is a
    // reply, as the SQM-LE's exchange finds too.
    if (reply.back() != '\n' || reply.find_first_not_of("\r\n") == std::string::npos)
        throw ESqm("SQM-LU/R did not return the requested reading.\n");
    return reply;
}

void TDmSQMLUR::Find(std::vector<std::string>* SerialNumbers, std::vector<std::string>* Ports)
{
    TSysfsRegistry registry;
    Find(SerialNumbers, Ports, registry);
}

void TDmSQMLUR::Find(std::vector<std::string>* SerialNumbers, std::vector<std::string>* Ports,
                     TRegistryView& Registry)
{
    const TKeyCloser closer(Registry);
    if (!Registry.openKeyReadOnly(deviceKeys))
        return;

    for (const std::string& name : Registry.keyNames()) {
        const std::size_t plus = name.rfind('+');
        if (plus == std::string::npos)
            continue;
        std::string serial = name.substr(plus + 1);
        // The converter's driver adds the letter of the converter's port to
        // the serial number; "A" is the first (and on a meter the only) port.
        if (serial.size() == 9 && serial[8] == 'A')
            serial.resize(8);
        Registry.closeKey();
        if (!Registry.openKeyReadOnly(deviceKeys + "\\" + name + "\\0000\\Device Parameters"))
            continue;
        const std::string port = Registry.readString("PortName");
        if (port.empty())
            continue;
        SerialNumbers->push_back(serial);
        Ports->push_back(port);
    }

    Registry.closeKey();
    std::vector<std::string> present;
    if (Registry.openKeyReadOnly(presentPortsKey)) {
        for (const std::string& name : Registry.valueNames()) {
            if (name.find("\\Device\\VCP") == std::string::npos)
                continue;
            std::string port = Registry.readString(name);
            if (!port.empty())
                present.push_back(std::move(port));
        }
    }

    const auto count = static_cast<std::ptrdiff_t>(SerialNumbers->size());
    for (std::ptrdiff_t i = count - 1; i >= 0; --i) {
        const auto index = static_cast<std::size_t>(i);
        if (index >= Ports->size())
            throw Exception("List index out of bounds (" + std::to_string(i) + ")");
        const std::string& port = (*Ports)[index];
        const bool isPresent = std::any_of(present.begin(), present.end(),
                                           [&](const std::string& p) { return sameText(p, port); });
        if (!isPresent) {
            Ports->erase(Ports->begin() + i);
            SerialNumbers->erase(SerialNumbers->begin() + i);
        }
    }
}
