#include "platform/TcpClient.h"

#include "platform/Cancel.h"
#include "platform/SocketErrors.h"
#include "platform/SocketWait.h"

#include <asio.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

asio::error_code lastError()
{
    return {errno, asio::error::get_system_category()};
}

// Bounds each blocking receive or send on the socket; 0 or less: no bound.
void setTimeout(int fd, int option, int timeoutMs)
{
    timeval limit{};
    if (timeoutMs > 0) {
        limit.tv_sec = timeoutMs / 1000;
        limit.tv_usec = (timeoutMs % 1000) * 1000;
    }
    if (::setsockopt(fd, SOL_SOCKET, option, &limit, sizeof limit) != 0)
        throw ESocketError(lastError());
}

// A host-name look-up under way on a thread of its own.
struct TLookup {
    std::mutex Mutex;
    std::condition_variable Done;
    bool Finished = false;
    bool Cancelled = false;
    asio::error_code Error;
    std::vector<tcp::endpoint> Endpoints;

    void cancel()
    {
        {
            const std::lock_guard lock(Mutex);
            Cancelled = true;
        }
        Done.notify_all();
    }
};

// Looks a host name up on a thread of its own, so that the wait for it can
// end at the time-out, or at a cancel through lookup: the system's resolver
// offers its callers neither. A look-up still running then is left to end by
// itself; what it finds goes nowhere.
std::vector<tcp::endpoint> lookUp(const std::shared_ptr<TLookup>& lookup, const std::string& host,
                                  const std::string& service, int timeoutMs)
{
    auto run = [lookup, host, service] {
        asio::io_context io;
        tcp::resolver resolver(io);
        asio::error_code error;
        const auto results = resolver.resolve(host, service, tcp::resolver::numeric_service, error);
        std::vector<tcp::endpoint> endpoints;
        for (const auto& result : results)
            endpoints.push_back(result.endpoint());
        {
            const std::lock_guard lock(lookup->Mutex);
            lookup->Error = error;
            lookup->Endpoints = std::move(endpoints);
            lookup->Finished = true;
        }
        lookup->Done.notify_all();
    };
    if (timeoutMs <= 0) {
        run();
    } else {
        try {
            std::thread(run).detach();
        } catch (const std::system_error& error) {
            throw ESocketError(error.code());
        }
    }

    std::unique_lock lock(lookup->Mutex);
    const bool ended =
        lookup->Done.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                              [&] { return lookup->Finished || lookup->Cancelled; });
    if (lookup->Cancelled)
        throw ECancelled();
    if (!ended)
        throw ESocketError(asio::error::host_not_found_try_again);
    if (lookup->Error)
        throw ESocketError(lookup->Error);
    if (lookup->Endpoints.empty())
        throw ESocketError(asio::error::host_not_found);
    return lookup->Endpoints;
}

// The address, or the addresses a name has. An address needs no look-up.
std::optional<tcp::endpoint> addressEndpoint(const std::string& host, int port)
{
    if (port < 0 || port > 65535)
        throw ESocketError(std::make_error_code(std::errc::invalid_argument));
    asio::error_code error;
    const auto address = asio::ip::make_address(host, error);
    if (error)
        return std::nullopt;
    return tcp::endpoint(address, static_cast<unsigned short>(port));
}

} // namespace

// asio finds the address; the exchange itself uses the system calls on a
// plain descriptor. Each wait is then one blocking call that the system
// bounds by the socket's time-out options: no more calls than a plain
// blocking client makes, beyond the tests for an open connection.
struct TTcpClient::Impl {
    int Fd = -1;
    std::string Input;
    // How far Input is known to hold no line feed.
    std::size_t Scanned = 0;
    bool ClosedByPeer = false;
    // The receive time-out the socket has now, in milliseconds.
    int ReceiveTimeout = 0;
    // cancel() comes from another thread: it, and every change of Fd and of
    // Lookup, hold this lock, so that it never meets a descriptor that is
    // being closed.
    std::mutex FdLock;
    std::atomic<bool> Cancelled{false};
    std::shared_ptr<TLookup> Lookup;

    bool isOpen() const { return Fd >= 0; }

    void setReceiveTimeout(int timeoutMs)
    {
        if (timeoutMs == ReceiveTimeout)
            return;
        setTimeout(Fd, SO_RCVTIMEO, timeoutMs);
        ReceiveTimeout = timeoutMs;
    }

    // One attempt to connect to an address, bounded by the deadline (none
    // when it holds no value). Leaves Fd open and connected, or closed.
    void connectTo(const tcp::endpoint& endpoint, std::optional<Clock::time_point> deadline);

    void close()
    {
        const std::lock_guard lock(FdLock);
        if (Fd >= 0)
            ::close(Fd);
        Fd = -1;
    }

    // Takes a new socket as Fd. Its send time-out, which bounds a blocking
    // connect, is set before cancel() can see it, so that a cancel can still
    // cut it short. Throws for a socket that could not be made, and when a
    // cancel came first.
    void adopt(int fd, int connectTimeoutMs)
    {
        if (fd < 0)
            throw ESocketError(lastError());
        try {
            setTimeout(fd, SO_SNDTIMEO, connectTimeoutMs);
        } catch (...) {
            ::close(fd);
            throw;
        }
        const std::lock_guard lock(FdLock);
        if (Cancelled) {
            ::close(fd);
            throw ECancelled();
        }
        Fd = fd;
    }

    // The addresses of a host name, looked up within timeoutMs; a cancel ends
    // the wait.
    std::vector<tcp::endpoint> lookUpName(const std::string& host, int port, int timeoutMs)
    {
        const auto lookup = std::make_shared<TLookup>();
        {
            const std::lock_guard lock(FdLock);
            if (Cancelled)
                throw ECancelled();
            Lookup = lookup;
        }
        struct TForget {
            Impl& Owner;
            ~TForget()
            {
                const std::lock_guard lock(Owner.FdLock);
                Owner.Lookup.reset();
            }
        } forget{*this};
        return lookUp(lookup, host, std::to_string(port), timeoutMs);
    }

    // One read into Input; waits up to the receive time-out unless flags say
    // otherwise. Returns the bytes taken, 0 when the peer has closed, or
    // -1 with error set (would_block when nothing came in time).
    long takeSome(int flags, asio::error_code& error)
    {
        std::array<char, 4096> chunk;
        for (;;) {
            const ssize_t count = ::recv(Fd, chunk.data(), chunk.size(), flags);
            if (count >= 0) {
                Input.append(chunk.data(), static_cast<std::size_t>(count));
                return static_cast<long>(count);
            }
            if (errno == EINTR)
                continue;
            error = lastError();
            return -1;
        }
    }
};

TTcpClient::TTcpClient()
    : FImpl(std::make_unique<Impl>())
{}

TTcpClient::~TTcpClient()
{
    disconnect();
}

void TTcpClient::Impl::connectTo(const tcp::endpoint& endpoint,
                                 std::optional<Clock::time_point> deadline)
{
    int timeoutMs = 0;
    if (deadline) {
        timeoutMs = millisecondsUntil(*deadline);
        if (timeoutMs == 0)
            throw EConnectTimeout();
    }
    // A blocking connect, which Linux bounds by the send time-out and then
    // gives up with EINPROGRESS.
    adopt(::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP),
          timeoutMs);
    try {
        if (::connect(Fd, endpoint.data(), static_cast<socklen_t>(endpoint.size())) != 0) {
            if (errno == EINPROGRESS)
                throw EConnectTimeout();
            if (errno != EINTR)
                throw ESocketError(lastError());
            // Interrupted by a signal, the attempt goes on: wait for its outcome.
            const int waitMs = deadline ? millisecondsUntil(*deadline) : -1;
            if (waitMs == 0 || !waitForSocket(Fd, POLLOUT, waitMs))
                throw EConnectTimeout();
            int outcome = 0;
            socklen_t length = sizeof outcome;
            if (::getsockopt(Fd, SOL_SOCKET, SO_ERROR, &outcome, &length) != 0)
                throw ESocketError(lastError());
            if (outcome != 0)
                throw ESocketError(asio::error_code(outcome, asio::error::get_system_category()));
        }
    } catch (...) {
        close();
        throw;
    }
}

void TTcpClient::connect()
{
    if (connected())
        throw EAlreadyConnected();
    disconnect();
    Impl& d = *FImpl;
    const auto address = addressEndpoint(Host, Port);
    const std::vector<tcp::endpoint> endpoints =
        address ? std::vector<tcp::endpoint>{*address} : d.lookUpName(Host, Port, ConnectTimeout);

    std::optional<Clock::time_point> deadline;
    if (ConnectTimeout > 0)
        deadline = Clock::now() + std::chrono::milliseconds(ConnectTimeout);
    for (std::size_t i = 0;; ++i) {
        try {
            d.connectTo(endpoints[i], deadline);
            break;
        } catch (const ESocket&) {
            if (i + 1 == endpoints.size() || d.Cancelled)
                throw;
        }
    }
    try {
        // No TCP_NODELAY: a request is sent only after the reply to the one
        // before it, which acknowledged it, so the system never holds it back.
        setTimeout(d.Fd, SO_RCVTIMEO, ReadTimeout);
        d.ReceiveTimeout = ReadTimeout;
        // With both time-outs alike, sends keep the bound of the attempt to
        // connect, what was left of ConnectTimeout (the time the connect took
        // less): one system call less for each reading.
        if (ConnectTimeout <= 0 || ReadTimeout != ConnectTimeout)
            setTimeout(d.Fd, SO_SNDTIMEO, ReadTimeout);
    } catch (...) {
        d.close();
        throw;
    }
}

bool TTcpClient::connected()
{
    Impl& d = *FImpl;
    if (d.isOpen()) {
        asio::error_code error;
        long count = 1;
        // Bounded, so that a peer that keeps sending cannot hold the test or
        // fill memory; a full buffer counts as open anyway.
        while (count > 0 && d.Input.size() <= MaxLineLength)
            count = d.takeSome(MSG_DONTWAIT, error);
        const bool nothingWaits =
            count < 0 && (error == asio::error::would_block || error == asio::error::try_again);
        if (count == 0 || (count < 0 && !nothingWaits)) {
            d.ClosedByPeer = true;
            d.close();
        }
    }
    return d.isOpen() || !d.Input.empty();
}

void TTcpClient::disconnect()
{
    Impl& d = *FImpl;
    d.close();
    d.Input.clear();
    d.Scanned = 0;
    d.ClosedByPeer = false;
}

void TTcpClient::write(std::string_view bytes)
{
    Impl& d = *FImpl;
    if (!d.isOpen()) {
        if (d.ClosedByPeer)
            throw EConnClosedGracefully();
        throw ENotConnected();
    }
    while (!bytes.empty()) {
        const ssize_t sent = ::send(d.Fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            // The send time-out ran out with no room in the send buffer.
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                throw ESocketError(std::make_error_code(std::errc::timed_out));
            throw ESocketError(lastError());
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

std::string TTcpClient::readLine(bool& timedOut)
{
    return readLine(timedOut, Clock::time_point::max());
}

std::string TTcpClient::readLine(bool& timedOut, Clock::time_point deadline)
{
    std::string line = readRawLine(timedOut, deadline);
    if (!line.empty())
        line.pop_back();
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

std::string TTcpClient::readRawLine(bool& timedOut, Clock::time_point deadline)
{
    Impl& d = *FImpl;
    timedOut = false;
    const bool bounded = deadline != Clock::time_point::max();
    for (;;) {
        const std::size_t limit = std::min(d.Input.size(), MaxLineLength + 1);
        const std::size_t lineFeed = d.Input.find('\n', d.Scanned);
        if (lineFeed != std::string::npos && lineFeed < limit) {
            std::string line = d.Input.substr(0, lineFeed + 1);
            d.Input.erase(0, lineFeed + 1);
            d.Scanned = 0;
            return line;
        }
        if (d.Input.size() > MaxLineLength)
            throw EMaxLineLength();
        d.Scanned = d.Input.size();
        if (!d.isOpen()) {
            if (d.ClosedByPeer)
                throw EConnClosedGracefully();
            throw ENotConnected();
        }

        // The wait for more bytes ends at the deadline at the latest; the
        // socket's time-out is changed only when the deadline is the nearer.
        // Past it, only bytes that are there already are taken.
        int flags = 0;
        const int left = bounded ? millisecondsUntil(deadline) : -1;
        if (left == 0)
            flags = MSG_DONTWAIT;
        else if (left > 0 && (ReadTimeout <= 0 || left < ReadTimeout))
            d.setReceiveTimeout(left);
        else
            d.setReceiveTimeout(ReadTimeout);

        asio::error_code error;
        const long count = d.takeSome(flags, error);
        if (count > 0)
            continue;
        if (count == 0) {
            d.ClosedByPeer = true;
            d.close();
            throw EConnClosedGracefully();
        }
        if (error == asio::error::would_block || error == asio::error::try_again) {
            timedOut = true;
            return {};
        }
        throw ESocketError(error);
    }
}

void TTcpClient::cancel()
{
    Impl& d = *FImpl;
    const std::lock_guard lock(d.FdLock);
    d.Cancelled = true;
    if (d.Lookup)
        d.Lookup->cancel();
    if (d.Fd < 0)
        return;
    // shutdown() wakes a connect under way and every wait for bytes, but not
    // a connect that has not begun: that one takes the send time-out as it
    // begins, and gives up after a moment.
    const timeval moment{0, 1};
    ::setsockopt(d.Fd, SOL_SOCKET, SO_SNDTIMEO, &moment, sizeof moment);
    ::setsockopt(d.Fd, SOL_SOCKET, SO_RCVTIMEO, &moment, sizeof moment);
    ::shutdown(d.Fd, SHUT_RDWR);
}

bool TTcpClient::cancelled() const
{
    return FImpl->Cancelled;
}

void TTcpClient::clearCancel()
{
    FImpl->Cancelled = false;
}
