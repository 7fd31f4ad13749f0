#pragma once

#include "meters/Dm_SQMBase.h"
#include "platform/TcpClient.h"
#include "platform/UdpClient.h"

#include <string>
#include <vector>

// The SQM-LE: a meter on the local network that answers on a TCP port. Each
// request is two bytes; each reply one line. TimeoutMs bounds the host-name
// look-up, the attempt to connect and each wait for reply bytes; a whole
// reply line must be in within twice TimeoutMs of its request. A TimeoutMs
// of 0 or less counts as 5000. Some socket-layer errors pass
// through unchanged (platform/SocketErrors.h): every failure of Connect other
// than a refusal or a time-out, errors while sending, the meter closing the
// connection during a read, and an over-long line.
class TDmSQMLE : public TDmSQMBase {
public:
    // A search handles at most this many datagrams, so that a host that keeps
    // answering can neither hold it nor fill memory.
    static constexpr int MaxDiscoveryDatagrams = 4096;

    TDmSQMLE() = default;
    ~TDmSQMLE() override;

    void Connect() override;
    void Disconnect() override;
    void ReadUnitData() override;
    void ReadUnitInfo() override;
    void ReadCalibration() override;
    std::string ExchangeRaw(const std::string& Request) override;
    // Shuts the connection and the search's socket; see TDmSQMBase.
    void Cancel() override;
    void ClearCancel() override;

    // Broadcasts the discovery query and lists, in the order of arrival, the
    // hardware address ("00 20 0A FF 01 9C") and the IP address of every
    // meter that answers. Ends after a wait of WaitSeconds (below 0 counts as
    // 0) in which nothing arrived. Both lists are emptied first; on a socket
    // error, which passes unchanged, they keep the replies received before it,
    // and so they do when Cancel ends the search with ECancelled.
    void Find(std::vector<std::string>* MacAddresses, std::vector<std::string>* IpAddresses,
              int WaitSeconds);

    std::string Host; // IPv4 or IPv6 address (without brackets) or host name
    int TcpPort = 0;
    // Where Find sends its query.
    std::string DiscoveryAddress = "255.255.255.255";
    int DiscoveryPort = 30718;

private:
    void connectChannel();
    // Sends a request and reads its reply line into member: without its line
    // end, or with it, exactly as received, when raw.
    void exchange(const char* request, std::string& member, bool raw = false);
    // Runs a step; when a cancel came before it or ended it, throws
    // ECancelled in place of whatever the step threw.
    template <typename Step>
    void cancellable(Step step);

    TTcpClient Tcp;
    TUdpClient Udp;
};
