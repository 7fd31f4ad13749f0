#include "platform/TcpClient.h"

#include "platform/SocketErrors.h"
#include "platform/SocketWait.h"

#include <asio.hpp>

#include <array>
#include <chrono>
#include <poll.h>

namespace {

using asio::ip::tcp;

// The client's time-outs wait without limit at 0 or below.
int pollTimeout(int timeoutMs) {
    return timeoutMs > 0 ? timeoutMs : -1;
}

tcp::endpoint resolveIPv4(asio::io_context& io, const std::string& host, int port) {
    if (port < 0 || port > 65535)
        throw ESocketError(std::make_error_code(std::errc::invalid_argument));
    const auto portNumber = static_cast<unsigned short>(port);
    asio::error_code error;
    // A dotted address needs no look-up.
    const auto address = asio::ip::make_address_v4(host, error);
    if (!error)
        return {address, portNumber};
    tcp::resolver resolver(io);
    const auto results = resolver.resolve(tcp::v4(), host, std::to_string(port),
                                          tcp::resolver::numeric_service, error);
    if (error)
        throw ESocketError(error);
    if (results.empty())
        throw ESocketError(asio::error::host_not_found);
    return {results.begin()->endpoint().address(), portNumber};
}

} // namespace

struct TTcpClient::Impl {
    asio::io_context Io;
    tcp::socket Socket{Io};
    std::string Input;
    // How far Input is known to hold no line feed.
    std::size_t Scanned = 0;
    bool ClosedByPeer = false;

    void close() {
        asio::error_code ignored;
        Socket.close(ignored);
    }

    // One non-blocking read into Input. Returns false when nothing waits.
    bool takeSome(asio::error_code& error) {
        std::array<char, 4096> chunk;
        const std::size_t count = Socket.read_some(asio::buffer(chunk), error);
        if (error == asio::error::would_block || error == asio::error::try_again) {
            error.clear();
            return false;
        }
        Input.append(chunk.data(), count);
        return !error;
    }
};

TTcpClient::TTcpClient()
    : FImpl(std::make_unique<Impl>()) {}

TTcpClient::~TTcpClient() {
    disconnect();
}

void TTcpClient::connect() {
    if (connected())
        throw EAlreadyConnected();
    disconnect();
    Impl& d = *FImpl;
    const tcp::endpoint endpoint = resolveIPv4(d.Io, Host, Port);

    asio::error_code error;
    d.Socket.open(tcp::v4(), error);
    if (error)
        throw ESocketError(error);

    bool done = false;
    asio::error_code result;
    d.Socket.async_connect(endpoint, [&](const asio::error_code& outcome) {
        done = true;
        result = outcome;
    });
    d.Io.restart();
    if (ConnectTimeout > 0)
        d.Io.run_for(std::chrono::milliseconds(ConnectTimeout));
    else
        d.Io.run();
    if (!done) {
        // Closing cancels the attempt; its handler must run before the next use.
        d.close();
        d.Io.restart();
        d.Io.run();
        throw EConnectTimeout();
    }
    if (result) {
        d.close();
        throw ESocketError(result);
    }
    // Requests are tiny and each must leave at once.
    d.Socket.set_option(tcp::no_delay(true), error);
    d.Socket.non_blocking(true, error);
    if (error) {
        d.close();
        throw ESocketError(error);
    }
}

bool TTcpClient::connected() {
    Impl& d = *FImpl;
    if (d.Socket.is_open()) {
        asio::error_code error;
        // Bounded, so that a peer that keeps sending cannot hold the test or
        // fill memory; a full buffer counts as open anyway.
        while (d.Input.size() <= MaxLineLength && d.takeSome(error)) {
        }
        if (error) {
            d.ClosedByPeer = true;
            d.close();
        }
    }
    return d.Socket.is_open() || !d.Input.empty();
}

void TTcpClient::disconnect() {
    Impl& d = *FImpl;
    d.close();
    d.Input.clear();
    d.Scanned = 0;
    d.ClosedByPeer = false;
}

void TTcpClient::write(std::string_view bytes) {
    Impl& d = *FImpl;
    if (!d.Socket.is_open()) {
        if (d.ClosedByPeer)
            throw EConnClosedGracefully();
        throw ENotConnected();
    }
    while (!bytes.empty()) {
        asio::error_code error;
        const std::size_t sent = d.Socket.write_some(asio::buffer(bytes), error);
        if (error == asio::error::would_block || error == asio::error::try_again) {
            if (!waitForSocket(d.Socket.native_handle(), POLLOUT, pollTimeout(ReadTimeout)))
                throw ESocketError(std::make_error_code(std::errc::timed_out));
            continue;
        }
        if (error)
            throw ESocketError(error);
        bytes.remove_prefix(sent);
    }
}

std::string TTcpClient::readLine(bool& timedOut) {
    Impl& d = *FImpl;
    timedOut = false;
    for (;;) {
        const std::size_t limit = std::min(d.Input.size(), MaxLineLength + 1);
        const std::size_t lineFeed = d.Input.find('\n', d.Scanned);
        if (lineFeed != std::string::npos && lineFeed < limit) {
            std::string line = d.Input.substr(0, lineFeed);
            d.Input.erase(0, lineFeed + 1);
            d.Scanned = 0;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        if (d.Input.size() > MaxLineLength)
            throw EMaxLineLength();
        d.Scanned = d.Input.size();
        if (!d.Socket.is_open()) {
            if (d.ClosedByPeer)
                throw EConnClosedGracefully();
            throw ENotConnected();
        }

        asio::error_code error;
        if (d.takeSome(error))
            continue;
        if (error == asio::error::eof) {
            d.ClosedByPeer = true;
            d.close();
            throw EConnClosedGracefully();
        }
        if (error)
            throw ESocketError(error);
        if (!waitForSocket(d.Socket.native_handle(), POLLIN, pollTimeout(ReadTimeout))) {
            timedOut = true;
            return {};
        }
    }
}
