#include "meters/Dm_SQMLE.h"

#include "meters/SqmleExchange.h"
#include "platform/Cancel.h"
#include "platform/SocketErrors.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstdint>

namespace {

constexpr std::size_t DiscoveryReplyLength = 30;
constexpr unsigned char DiscoveryReplyMark = 0xF7;
constexpr std::size_t MacOffset = 24;

std::string macText(const char* bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < 6; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (i > 0)
            text += ' ';
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

// The receive time-out of a search: whole seconds, never negative, clamped
// to what the socket layer can wait.
int discoveryTimeoutMs(int waitSeconds)
{
    const std::int64_t ms = std::int64_t{std::max(waitSeconds, 0)} * 1000;
    return static_cast<int>(std::min<std::int64_t>(ms, INT_MAX));
}

} // namespace

TDmSQMLE::~TDmSQMLE()
{
    Disconnect();
}

template <typename Step>
void TDmSQMLE::cancellable(Step step)
{
    if (Tcp.cancelled())
        throw ECancelled();
    try {
        step();
    } catch (const ECancelled&) {
        throw;
    } catch (...) {
        if (Tcp.cancelled())
            throw ECancelled();
        throw;
    }
}

void TDmSQMLE::Connect()
{
    cancellable([this] { connectChannel(); });
}

void TDmSQMLE::connectChannel()
{
    Tcp.Host = Host;
    Tcp.Port = TcpPort;
    Tcp.ConnectTimeout = sqmle::effectiveTimeoutMs(TimeoutMs);
    Tcp.ReadTimeout = Tcp.ConnectTimeout;
    try {
        Tcp.connect();
    } catch (const ESocketError& error) {
        if (error.ErrorCode() == socketErrorConnectionRefused)
            throw ESqm(sqmle::Refused);
        throw;
    } catch (const EConnectTimeout&) {
        throw ESqm(sqmle::ConnectTimedOut);
    }
    if (!Tcp.connected())
        throw ESqm(sqmle::NoConnection);
}

void TDmSQMLE::Disconnect()
{
    Tcp.disconnect();
}

void TDmSQMLE::ReadUnitData()
{
    UnitData.clear();
    ClearTimestamp();
    cancellable([this] { exchange("rx", UnitData); });
    StampReading();
}

void TDmSQMLE::ReadUnitInfo()
{
    UnitInfo.clear();
    cancellable([this] { exchange("ix", UnitInfo); });
}

void TDmSQMLE::Cancel()
{
    Tcp.cancel();
    Udp.cancel();
}

void TDmSQMLE::ClearCancel()
{
    Tcp.clearCancel();
    Udp.clearCancel();
}

void TDmSQMLE::ReadCalibration()
{
    UnitCalibration.clear();
    exchange("cx", UnitCalibration);
}

std::string TDmSQMLE::ExchangeRaw(const std::string& Request)
{
    std::string reply;
    cancellable([this, &Request, &reply] { exchange(Request.c_str(), reply, true); });
    return reply;
}

void TDmSQMLE::exchange(const char* request, std::string& member, bool raw)
{
    if (!Tcp.connected())
        throw ESqm(sqmle::Dropped);
    // Each wait for bytes has the time-out; the whole line has twice that
    // from the request on, so that a meter trickling bytes cannot hold the
    // read for long.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(sqmle::lineBoundMs(Tcp.ReadTimeout));
    Tcp.write(request);
    bool timedOut = false;
    try {
        member = raw ? Tcp.readRawLine(timedOut, deadline) : Tcp.readLine(timedOut, deadline);
    } catch (const ESocketError& error) {
        throw ESqm(sqmle::readFailure(error.ErrorCode()));
    }
    if (timedOut)
        throw ESqm(sqmle::ReadTimedOut);
    if (member.empty() || (raw && member.find_first_not_of("\r\n") == std::string::npos))
        throw ESqm(sqmle::NoReading);
}

void TDmSQMLE::Find(std::vector<std::string>* MacAddresses, std::vector<std::string>* IpAddresses,
                    int WaitSeconds)
{
    MacAddresses->clear();
    IpAddresses->clear();
    static constexpr char query[] = {0x00, 0x00, 0x00, static_cast<char>(0xF6)};
    std::array<char, DiscoveryReplyLength> reply{};

    Udp.ReceiveTimeout = discoveryTimeoutMs(WaitSeconds);
    Udp.BroadcastEnabled = true;
    struct CloseOnExit {
        TUdpClient& Client;
        ~CloseOnExit() { Client.close(); }
    } closeOnExit{Udp};

    Udp.send(DiscoveryAddress, DiscoveryPort, std::string_view(query, sizeof query));
    for (int handled = 0; handled < MaxDiscoveryDatagrams; ++handled) {
        std::string sender;
        const auto length = Udp.receive(reply.data(), reply.size(), sender);
        if (!length)
            break;
        // A short datagram would leave older bytes in the buffer, and so a
        // wrong hardware address: skip it.
        if (*length < DiscoveryReplyLength ||
            static_cast<unsigned char>(reply[3]) != DiscoveryReplyMark)
            continue;
        MacAddresses->push_back(macText(reply.data() + MacOffset));
        IpAddresses->push_back(sender);
    }
}
