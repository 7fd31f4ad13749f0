#pragma once

#include "meters/Dm_SQMBase.h"
#include "platform/Exception.h"
#include "serve/ListenAddress.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// A share that cannot start: its message names the address and the cause.
class EMeterShare : public Exception {
public:
    using Exception::Exception;
};

// The requests a shared meter answers, each two bytes, each answered with one
// line: "ix" (unit information), "rx" (reading), "cx" (calibration).
bool IsMeterRequest(const std::string& Request);

// Bytes as text for a log line: printable ASCII as it is, every other byte as
// \xNN (and the backslash as \\).
std::string PrintableBytes(const std::string& Bytes);

// The 30-byte answer to the discovery query that a share gives: byte 3 is F7
// and bytes 24 to 29 hold a locally administered hardware address,
// 02:00:00:00 followed by the share's TCP port (high byte first), so that a
// search that lists hardware addresses shows the port.
std::string ShareDiscoveryReply(int TcpPort);

// The exchanges of a share with one meter object: connected at the first
// exchange and kept so, since an SQM-LE takes one connection at a time; after
// a failure closed, so that the next exchange connects anew, as a serial
// meter that was unplugged and plugged in again needs. Exchange runs on one
// thread at a time; Cancel from any thread.
class TSharedMeter {
public:
    explicit TSharedMeter(TDmSQMBase& SharedMeter)
        : Meter(SharedMeter)
    {}
    std::string Exchange(const std::string& Request);
    void Cancel() { Meter.Cancel(); }

private:
    TDmSQMBase& Meter;
    bool Connected = false;
};

struct TMeterShareOptions {
    TListenAddress Listen;
    // A request within this time of the meter's last answer to it is answered
    // from that answer; 0: every request that comes while no exchange of it
    // runs needs one.
    std::chrono::milliseconds MaxAge{10'000};
    // What a client may cost. Past Clients open connections, a new one is
    // closed at once. A client that completes no request for IdleTime (a
    // request is two bytes, so it can hold no more) is cut off, and so is one
    // that sends more than 8 unknown requests.
    std::size_t Clients = 64;
    std::chrono::milliseconds IdleTime{300'000};
    // The UDP port on which the discovery query is answered; none: it is not.
    // 0 lets the system choose, which DiscoveryPort() then reports.
    std::optional<int> Discovery;
    // Runs one exchange with the meter: sends the request and returns the
    // meter's reply line exactly as it came, or throws. Called on the share's
    // meter thread only, one exchange at a time.
    std::function<std::string(const std::string& Request)> Exchange;
    // Ends at once, from another thread, an exchange that runs; for Stop.
    std::function<void()> Cancel{};
    // Told of unknown requests, failed exchanges and refused clients, a line
    // each, on the share's threads.
    std::function<void(const std::string& Message)> Log{};
};

// A reply of the meter and the moment it came.
struct TShareAnswer {
    std::string Reply; // the line exactly as it came
    std::chrono::system_clock::time_point At;
};

// Told of the answer to an Ask: the answer, or std::nullopt and why there is
// none (the exchange failed, or the share stopped).
using TShareAskDone =
    std::function<void(const std::optional<TShareAnswer>& Answer, const std::string& Failure)>;

// A server that speaks the meter's own protocol on a TCP port to any number
// of clients, and has one meter answer them all: each request is answered
// with the meter's own reply line, byte for byte. A request that the last
// answer cannot serve waits for one exchange, shared by every client that
// waits for the same request; the exchanges run one at a time on a thread of
// their own, never on the thread of the sockets. A failed exchange closes the
// connections of the clients that waited for it, as the meter's own server
// does, and the next request tries again. It listens from construction to
// Stop() or destruction.
class TMeterShare {
public:
    // Binds and starts; throws EMeterShare when it cannot bind.
    explicit TMeterShare(TMeterShareOptions Options);
    ~TMeterShare();

    TMeterShare(const TMeterShare&) = delete;
    TMeterShare& operator=(const TMeterShare&) = delete;

    int Port() const;
    int DiscoveryPort() const; // 0 without discovery

    // A reply the meter gave to someone else (the logger's own reading), from
    // any thread: requests of the next MaxAge may be answered from it.
    void Offer(const std::string& Request, const std::string& Reply);

    // Asks the meter as a client of the share does, from any thread: from
    // the meter's last answer to the request when it is no older than MaxAge
    // (with Fresh, never), otherwise by the next exchange, which the clients
    // waiting for the same request share. Done is called once, on the
    // share's own thread, and must not wait; after Stop, at once.
    void Ask(const std::string& Request, bool Fresh, TShareAskDone Done);
    // One exchange for the meter's owner (the logger that shares it), from
    // any thread but the share's: it goes ahead of every client's exchange
    // that waits, so it waits for the one that runs at most, and its reply
    // answers the clients that wait for the same request and those of the
    // next MaxAge. Returns the reply line as the meter gave it; throws what
    // the exchange throws, and ECancelled after CancelOwner or Stop.
    std::string OwnerExchange(const std::string& Request);
    // The owner's reading of several exchanges: between OwnerBegin and
    // OwnerEnd no client's exchange starts, so that clients delay the whole
    // reading by the one exchange that runs at most. OwnerBegin throws
    // ECancelled after CancelOwner or Stop.
    void OwnerBegin();
    void OwnerEnd();
    // Ends at once, from any thread, the owner's exchange that waits or
    // runs, and every later one, with ECancelled, until ClearOwnerCancel.
    // An exchange that runs is ended through Cancel, so the clients' next
    // exchanges may fail too: it is for the end of a run.
    void CancelOwner();
    void ClearOwnerCancel();

    // Exchanges with the meter begun so far.
    long long Exchanges() const;

    // Closes every connection and ends the threads; harmless when stopped.
    void Stop();

private:
    class Impl;
    std::unique_ptr<Impl> FImpl;
};

// The shared meter as its owner reads it (TakeReading, the reading engine):
// every request is the share's OwnerExchange, so the meter has one user at a
// time, and the share keeps the meter's connection: Connect and Disconnect
// open and close nothing, they begin and end the owner's reading. The replies are stored as the
// meter's own class stores them: an SQM-LE's without its line end, an SQM-LU's with it.
class TShareOwnedMeter : public TDmSQMBase {
public:
    TShareOwnedMeter(TMeterShare& Share, bool KeepsLineEnds)
        : FShare(Share)
        , FKeepsLineEnds(KeepsLineEnds)
    {}
    ~TShareOwnedMeter() override { Disconnect(); }

    void Connect() override;
    void Disconnect() override;
    void ReadUnitData() override;
    void ReadUnitInfo() override;
    void ReadCalibration() override;
    std::string ExchangeRaw(const std::string& Request) override;
    void Cancel() override { FShare.CancelOwner(); }
    void ClearCancel() override { FShare.ClearOwnerCancel(); }

private:
    std::string stored(const std::string& Request);

    TMeterShare& FShare;
    const bool FKeepsLineEnds;
    bool FBegun = false;
};
