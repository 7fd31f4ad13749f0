#include "platform/UdpClient.h"

#include "platform/Cancel.h"
#include "platform/SocketErrors.h"
#include "platform/SocketWait.h"

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <vector>

using asio::ip::udp;

struct TUdpClient::Impl {
    // Made at the first use: every Ethernet meter has a UDP client for the
    // search, and its readings never use it, so that a reading does not
    // make an event loop and its descriptors for nothing.
    std::optional<asio::io_context> Io;
    std::optional<udp::socket> Socket;
    std::vector<char> Scratch;
    // cancel() comes from another thread: it, and the opening and closing
    // of the socket, hold this lock.
    std::mutex Lock;
    std::atomic<bool> Cancelled{false};

    void open()
    {
        const std::lock_guard lock(Lock);
        if (Cancelled)
            throw ECancelled();
        if (!Socket) {
            Io.emplace();
            Socket.emplace(*Io);
        }
        if (Socket->is_open())
            return;
        asio::error_code error;
        Socket->open(udp::v4(), error);
        if (!error)
            Socket->bind(udp::endpoint(udp::v4(), 0), error);
        if (!error)
            Socket->non_blocking(true, error);
        if (error) {
            asio::error_code ignored;
            Socket->close(ignored);
            throw ESocketError(error);
        }
    }
};

TUdpClient::TUdpClient()
    : FImpl(std::make_unique<Impl>())
{}

TUdpClient::~TUdpClient()
{
    close();
}

void TUdpClient::send(const std::string& address, int port, std::string_view payload)
{
    asio::error_code error;
    const auto target = asio::ip::make_address_v4(address, error);
    if (error || port < 0 || port > 65535)
        throw ESocketError(std::make_error_code(std::errc::invalid_argument));
    Impl& d = *FImpl;
    d.open();
    udp::socket& socket = *d.Socket;
    socket.set_option(asio::socket_base::broadcast(BroadcastEnabled), error);
    if (error)
        throw ESocketError(error);
    const udp::endpoint destination(target, static_cast<unsigned short>(port));
    for (;;) {
        socket.send_to(asio::buffer(payload), destination, 0, error);
        if (error != asio::error::would_block && error != asio::error::try_again)
            break;
        waitForSocket(socket.native_handle(), POLLOUT, -1);
    }
    // A cancel between the opening and the send shuts the socket, and the
    // send then fails with a broken pipe: that is the cancel, not a fault.
    if (error && d.Cancelled)
        throw ECancelled();
    if (error)
        throw ESocketError(error);
}

std::optional<std::size_t> TUdpClient::receive(char* buffer, std::size_t size,
                                               std::string& senderIp)
{
    Impl& d = *FImpl;
    d.open();
    udp::socket& socket = *d.Socket;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ReceiveTimeout);
    // One byte more than the caller takes tells a datagram that does not fit.
    d.Scratch.resize(size + 1);
    for (;;) {
        asio::error_code error;
        udp::endpoint sender;
        const std::size_t count = socket.receive_from(asio::buffer(d.Scratch), sender, 0, error);
        // A socket shut by a cancel stays ready and gives an empty read or an
        // error: the cancel, whenever it came, ends the wait here.
        if (d.Cancelled)
            throw ECancelled();
        if (!error) {
            if (count > size)
                throw ESocketError(std::make_error_code(std::errc::message_size));
            std::copy_n(d.Scratch.data(), count, buffer);
            senderIp = sender.address().to_string();
            return count;
        }
        if (error != asio::error::would_block && error != asio::error::try_again)
            throw ESocketError(error);
        const int wait = ReceiveTimeout >= 0 ? millisecondsUntil(deadline) : -1;
        if (!waitForSocket(socket.native_handle(), POLLIN, wait))
            return std::nullopt;
    }
}

void TUdpClient::close()
{
    const std::lock_guard lock(FImpl->Lock);
    asio::error_code ignored;
    if (FImpl->Socket)
        FImpl->Socket->close(ignored);
}

void TUdpClient::cancel()
{
    Impl& d = *FImpl;
    const std::lock_guard lock(d.Lock);
    d.Cancelled = true;
    // Not connected, so the system answers ENOTCONN, but a wait on the socket
    // wakes all the same.
    if (d.Socket && d.Socket->is_open())
        ::shutdown(d.Socket->native_handle(), SHUT_RDWR);
}

void TUdpClient::clearCancel()
{
    FImpl->Cancelled = false;
}
