#include "reading/SqmleReading.h"

#include "meters/Dm_SQMBase.h"
#include "meters/SqmleExchange.h"
#include "platform/Cancel.h"
#include "platform/SocketErrors.h"
#include "platform/TcpClient.h"

#include <asio.hpp>

#include <array>
#include <chrono>
#include <memory>
#include <vector>

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

bool isRefusal(const asio::error_code& error)
{
    return error == asio::error::connection_refused;
}

// One reading, from the connection to its close. Every handler runs on the
// thread of the event loop, one at a time, so nothing here is locked. Each
// pending operation holds the session, so it lives until the last of them
// has run, or until the loop is destroyed with them.
class TSqmleSession : public std::enable_shared_from_this<TSqmleSession> {
public:
    TSqmleSession(asio::io_context& io, std::string host, int tcpPort, int timeoutMs,
                  bool askCalibration, TSqmleReadingDone done)
        : FHost(std::move(host))
        , FTcpPort(tcpPort)
        , FTimeoutMs(sqmle::effectiveTimeoutMs(timeoutMs))
        , FAskCalibration(askCalibration)
        , FDone(std::move(done))
        , FResolver(io)
        , FSocket(io)
        , FTimer(io)
    {}

    void start()
    {
        if (FTcpPort < 0 || FTcpPort > 65535) {
            fail(ESocketError(std::make_error_code(std::errc::invalid_argument)));
            return;
        }
        const auto port = static_cast<unsigned short>(FTcpPort);
        asio::error_code error;
        // An address needs no look-up.
        const auto address = asio::ip::make_address(FHost, error);
        if (!error) {
            connect(tcp::resolver::results_type::create(tcp::endpoint(address, port), FHost,
                                                        std::to_string(port)));
            return;
        }
        // The system's resolver bounds no look-up: the time-out ends the
        // wait for it, as the meter object's does.
        arm(Clock::now() + std::chrono::milliseconds(FTimeoutMs), TExpiry::Lookup);
        FResolver.async_resolve(FHost, std::to_string(port), tcp::resolver::numeric_service,
                                [self = shared_from_this()](const asio::error_code& failure,
                                                            tcp::resolver::results_type results) {
                                    if (!self->FDone)
                                        return; // ended by the time-out or a cancel
                                    if (failure)
                                        self->fail(ESocketError(failure));
                                    else if (results.empty())
                                        self->fail(ESocketError(asio::error::host_not_found));
                                    else
                                        self->connect(std::move(results));
                                });
    }

    void cancel()
    {
        FCancelled = true;
        FResolver.cancel();
        fail(ECancelled());
    }

private:
    enum class TStep { UnitInfo, UnitData, Calibration };

    // The connection attempt, bounded by the time-out as a whole.
    void connect(const tcp::resolver::results_type& endpoints)
    {
        if (FTimeoutMs > 0)
            arm(Clock::now() + std::chrono::milliseconds(FTimeoutMs), TExpiry::Close);
        FEndpoints.assign(endpoints.begin(), endpoints.end());
        FNextEndpoint = 0;
        connectNext({});
    }

    // Tries the addresses in turn, as the meter object does. Each socket is
    // opened here, not by asio's connect over a range, which reports a
    // socket that could not be opened (too many open files) as cancelled.
    void connectNext(asio::error_code lastError)
    {
        while (FNextEndpoint < FEndpoints.size() && !FTimedOut) {
            const tcp::endpoint endpoint = FEndpoints[FNextEndpoint++].endpoint();
            asio::error_code error;
            FSocket.close(error);
            FSocket.open(endpoint.protocol(), error);
            if (error) {
                lastError = error;
                continue;
            }
            FSocket.async_connect(endpoint,
                                  [self = shared_from_this()](const asio::error_code& failure) {
                                      if (failure && !self->FTimedOut && !self->FCancelled)
                                          self->connectNext(failure);
                                      else
                                          self->connected(failure);
                                  });
            return;
        }
        connected(lastError ? lastError : asio::error::host_not_found);
    }

    void connected(const asio::error_code& error)
    {
        disarm();
        if (FTimedOut) {
            fail(ESqm(sqmle::ConnectTimedOut));
            return;
        }
        if (isRefusal(error)) {
            fail(ESqm(sqmle::Refused));
            return;
        }
        if (error) {
            fail(ESocketError(error));
            return;
        }
        asio::error_code ignored;
        FSocket.non_blocking(true, ignored);
        exchange(TStep::UnitInfo);
    }

    // Sends a request and reads its reply line, as the meter object does.
    void exchange(TStep step)
    {
        FStep = step;
        if (!isOpen()) {
            fail(ESqm(sqmle::Dropped));
            return;
        }
        if (!FSocket.is_open()) {
            // Bytes still wait, but the meter has closed: the send fails.
            fail(EConnClosedGracefully());
            return;
        }
        static constexpr char unitInfo[] = {'i', 'x'};
        static constexpr char unitData[] = {'r', 'x'};
        static constexpr char calibration[] = {'c', 'x'};
        const char* const requests[] = {unitInfo, unitData, calibration};
        const auto request = asio::buffer(requests[static_cast<int>(step)], 2);
        asio::async_write(FSocket, request,
                          [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                              if (error) {
                                  self->fail(ESocketError(error));
                                  return;
                              }
                              self->FLineDeadline =
                                  Clock::now() +
                                  std::chrono::milliseconds(sqmle::lineBoundMs(self->FTimeoutMs));
                              self->readLine();
                          });
    }

    // Whether the connection is open, without waiting: bytes that have
    // arrived are taken in, and a connection the meter has closed is closed
    // here; it counts as open while taken bytes still wait.
    bool isOpen()
    {
        while (FSocket.is_open() && FInput.size() <= TTcpClient::MaxLineLength) {
            asio::error_code error;
            const std::size_t count = FSocket.read_some(asio::buffer(FChunk), error);
            if (error == asio::error::would_block || error == asio::error::try_again)
                break;
            if (error) {
                close();
                break;
            }
            FInput.append(FChunk.data(), count);
        }
        return FSocket.is_open() || !FInput.empty();
    }

    void readLine()
    {
        const std::size_t limit = std::min(FInput.size(), TTcpClient::MaxLineLength + 1);
        const std::size_t lineFeed = FInput.find('\n', FScanned);
        if (lineFeed != std::string::npos && lineFeed < limit) {
            // The moment the reply arrived: its last byte is in.
            const auto arrived = std::chrono::system_clock::now();
            std::string line = FInput.substr(0, lineFeed);
            FInput.erase(0, lineFeed + 1);
            FScanned = 0;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lineRead(line, arrived);
            return;
        }
        if (FInput.size() > TTcpClient::MaxLineLength) {
            fail(EMaxLineLength());
            return;
        }
        FScanned = FInput.size();
        if (!FSocket.is_open()) {
            fail(EConnClosedGracefully());
            return;
        }
        const auto now = Clock::now();
        if (now >= FLineDeadline) {
            fail(ESqm(sqmle::ReadTimedOut));
            return;
        }
        auto deadline = FLineDeadline;
        if (FTimeoutMs > 0)
            deadline = std::min(deadline, now + std::chrono::milliseconds(FTimeoutMs));
        arm(deadline, TExpiry::Cancel);
        FSocket.async_read_some(
            asio::buffer(FChunk),
            [self = shared_from_this()](const asio::error_code& error, std::size_t count) {
                self->bytesRead(error, count);
            });
    }

    void bytesRead(const asio::error_code& error, std::size_t count)
    {
        disarm();
        if (!error) {
            // Bytes came, even if the time ran out as they did: the
            // deadline of the whole line is checked again before each wait.
            FInput.append(FChunk.data(), count);
            readLine();
            return;
        }
        if (FTimedOut) {
            fail(ESqm(sqmle::ReadTimedOut));
            return;
        }
        if (error == asio::error::eof) {
            close();
            fail(EConnClosedGracefully());
            return;
        }
        fail(ESqm(sqmle::readFailure(error.value())));
    }

    void lineRead(const std::string& line, std::chrono::system_clock::time_point arrived)
    {
        if (line.empty()) {
            fail(ESqm(sqmle::NoReading));
            return;
        }
        if (FStep == TStep::UnitInfo) {
            SetReadingUnitInfo(FReading, line);
            exchange(TStep::UnitData);
            return;
        }
        if (FStep == TStep::Calibration) {
            if (line.rfind("c,", 0) == 0)
                FReading.UnitCalibration = line;
            finish(nullptr);
            return;
        }
        try {
            SetReadingUnitData(FReading, line, arrived);
            FArrived = arrived;
        } catch (...) {
            finish(std::current_exception());
            return;
        }
        if (FAskCalibration)
            exchange(TStep::Calibration);
        else
            finish(nullptr);
    }

    // What the timer does when a wait runs out: a connection attempt goes
    // over several addresses and ends only when the socket is closed; a read
    // is cancelled, so that bytes that came at that very moment are still
    // taken; a look-up ends the reading, its answer left to come to nothing.
    enum class TExpiry { Close, Cancel, Lookup };

    // The timer ends the wait under way when it runs out. A run-out that was
    // already on its way when the wait ended otherwise is recognised by its
    // number and ignored.
    void arm(Clock::time_point deadline, TExpiry expiry)
    {
        const unsigned armed = ++FArmed;
        FTimedOut = false;
        FTimer.expires_at(deadline);
        FTimer.async_wait(
            [self = shared_from_this(), armed, expiry](const asio::error_code& error) {
                if (error || armed != self->FArmed)
                    return;
                self->FTimedOut = true;
                if (expiry == TExpiry::Lookup) {
                    self->FResolver.cancel();
                    self->fail(ESocketError(asio::error::host_not_found_try_again));
                    return;
                }
                asio::error_code ignored;
                if (expiry == TExpiry::Close)
                    self->FSocket.close(ignored);
                else
                    self->FSocket.cancel(ignored);
            });
    }

    void disarm()
    {
        ++FArmed;
        FTimer.cancel();
    }

    void close()
    {
        asio::error_code ignored;
        FSocket.close(ignored);
    }

    template <class Error>
    void fail(const Error& error)
    {
        finish(std::make_exception_ptr(error));
    }

    void finish(std::exception_ptr error)
    {
        if (!FDone)
            return;
        // A calibration that does not come leaves the reading taken.
        if (FStep == TStep::Calibration && FReading.Stage == TReadingStage::Complete && !FCancelled)
            error = nullptr;
        disarm();
        close();
        const TSqmleReadingDone done = std::move(FDone);
        FDone = nullptr;
        done(FReading, std::move(error), FArrived);
    }

    const std::string FHost;
    const int FTcpPort;
    const int FTimeoutMs;
    const bool FAskCalibration;
    TSqmleReadingDone FDone;
    std::chrono::system_clock::time_point FArrived{};
    bool FCancelled = false;

    tcp::resolver FResolver;
    tcp::socket FSocket;
    asio::steady_timer FTimer;
    unsigned FArmed = 0;
    bool FTimedOut = false;

    std::vector<tcp::resolver::results_type::value_type> FEndpoints;
    std::size_t FNextEndpoint = 0;

    TStep FStep = TStep::UnitInfo;
    Clock::time_point FLineDeadline{};
    std::string FInput;
    // How far FInput is known to hold no line feed.
    std::size_t FScanned = 0;
    std::array<char, 4096> FChunk{};

    TReading FReading;
};

} // namespace

TSqmleReadingCancel StartSqmleReading(asio::io_context& Io, const std::string& Host, int TcpPort,
                                      int TimeoutMs, bool AskCalibration, TSqmleReadingDone Done)
{
    auto session = std::make_shared<TSqmleSession>(Io, Host, TcpPort, TimeoutMs, AskCalibration,
                                                   std::move(Done));
    session->start();
    return [weak = std::weak_ptr<TSqmleSession>(session)] {
        if (const auto held = weak.lock())
            held->cancel();
    };
}
