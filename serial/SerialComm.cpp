#include "serial/SerialComm.h"

#include <cstdio>

ESerial::ESerial(const char* Detail)
    : Exception(std::string(Prefix) + (Detail != nullptr ? Detail : ""))
{}

ESerial::ESerial(const std::string& Detail)
    : Exception(Prefix + Detail)
{}

TSerialComm::TSerialComm()
    : TSerialComm(makeSystemSerialDevice())
{}

TSerialComm::TSerialComm(std::unique_ptr<TSerialDevice> device)
    : Device(std::move(device))
{}

TSerialComm::~TSerialComm()
{
    Close();
}

void TSerialComm::Open()
{
    if (IsOpen())
        throw ESerial("Serial port is already open");
    if (Port.empty() || Rate == 0)
        throw ESerial("No serial port is configured");

    const TSerialTimeouts timeouts{ReadIntervalMs, ReadTotalMs, WriteTotalMs};
    const TSerialLine line{Rate, DataBits, Parity, StopBits};

    try {
        Handle = Device->open(serialDevicePath(Port));
        if (Handle == InvalidSerialHandle)
            throw ESerial("Failed to open port " + Port);
        if (!Device->setEventMask(Handle, 0))
            throw ESerial("Failed to set event mask");
        if (!Device->setTimeouts(Handle, timeouts))
            throw ESerial("Failed to set timeouts");
        if (!Device->configure(Handle, line))
            throw ESerial("Failed to configure port");
    } catch (const ESerial&) {
        Close();
        throw;
    }
}

void TSerialComm::Close()
{
    if (Handle != InvalidSerialHandle)
        Device->close(Handle);
    Handle = InvalidSerialHandle;
}

void TSerialComm::Write(const void* Data, int Count)
{
    int written = 0;
    if (IsOpen())
        written = Device->write(Handle, Data, Count);
    if (written != Count)
        throw ESerial("Wrong number of bytes sent: " +
                      std::to_string(static_cast<unsigned>(written)));
}

int TSerialComm::Read(void* Buffer, int Count)
{
    if (!IsOpen())
        return 0;
    return Device->read(Handle, Buffer, Count);
}

void TSerialComm::PurgeInput()
{
    if (!IsOpen())
        return;
    // Standard error stands in for the system's debugger output: the one
    // diagnostic the program has, never shown to the user.
    if (const int error = Device->purgeInput(Handle); error != 0)
        std::fputs(("COM error " + std::to_string(error) + "\n").c_str(), stderr);
}
