#pragma once

#include "meters/Dm_SQMBase.h"
#include "platform/Registry.h"
#include "serial/SerialComm.h"

#include <memory>
#include <string>
#include <vector>

// The meter on a serial line: the SQM-LU on the virtual serial port of its USB
// converter, the SQM-LR on an RS-232 port. The line runs at 115200 bit/s, 8
// data bits, no parity and one stop bit unless told otherwise. Each reply is
// stored exactly as the bytes came off the line, line end included.
class TDmSQMLUR : public TDmSQMBase {
public:
    TDmSQMLUR();
    // A meter whose channel runs over the given device, for tests.
    explicit TDmSQMLUR(std::unique_ptr<TSerialDevice> Device);
    ~TDmSQMLUR() override;

    void Connect() override;
    void Disconnect() override;
    void ReadUnitData() override;
    void ReadUnitInfo() override;
    // The calibration reply's length differs between firmware versions (56
    // or 57 characters before CR LF), so it is read up to its line feed.
    void ReadCalibration() override;
    // Reads up to the reply's line feed, whatever the request. A reply
    // without its line feed (cut short, or longer than any reply) and a line
    // end alone are no reply.
    std::string ExchangeRaw(const std::string& Request) override;
    // Wakes the serial channel's wait; see TDmSQMBase.
    void Cancel() override;
    void ClearCancel() override;

    // The channel's settings; a change takes effect at the next Connect.
    std::string GetPort() const { return Comm->Port; }
    void SetPort(const std::string& Value) { Comm->Port = Value; }
    int GetRate() const { return Comm->Rate; }
    void SetRate(const int Value) { Comm->Rate = Value; }
    int GetDataBits() const { return Comm->DataBits; }
    void SetDataBits(const int Value) { Comm->DataBits = Value; }
    int GetParity() const { return Comm->Parity; }
    void SetParity(const int Value) { Comm->Parity = Value; }
    int GetStopBits() const { return Comm->StopBits; }
    void SetStopBits(const int Value) { Comm->StopBits = Value; }

    // Appends to the two lists the serial numbers of the USB meters attached
    // now and the ports through which they are reached, then removes from
    // both every entry (earlier ones included) whose port is not present.
    // The lists must be of equal length; the first being the longer throws.
    // Reads the devices that the system lists now; opens no port.
    void Find(std::vector<std::string>* SerialNumbers, std::vector<std::string>* Ports);
    // The same search over the given registry view.
    void Find(std::vector<std::string>* SerialNumbers, std::vector<std::string>* Ports,
              TRegistryView& Registry);

    // The serial port channel, owned for the meter's whole life.
    const std::unique_ptr<TSerialComm> Comm;

private:
    // Reads at most replyBytes, or up to a line feed when toLineFeed.
    std::string exchange(const char* request, int replyBytes, bool toLineFeed = false);
};
