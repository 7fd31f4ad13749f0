#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// A TCP client over IPv4 or IPv6 for line-oriented exchanges. Every call that
// waits is bounded by the time-outs below; a time-out of 0 or less waits
// without limit. Failures are the socket layer's errors
// (platform/SocketErrors.h).
class TTcpClient {
public:
    // The most bytes a line may hold before its line feed.
    static constexpr std::size_t MaxLineLength = 16384;

    TTcpClient();
    ~TTcpClient();

    TTcpClient(const TTcpClient&) = delete;
    TTcpClient& operator=(const TTcpClient&) = delete;

    // Take effect at the next connect.
    std::string Host;       // IPv4 or IPv6 address (no brackets) or a host name
    int Port = 0;           // 0 to 65535
    int ConnectTimeout = 0; // milliseconds for the look-up, and for the attempt to connect
    int ReadTimeout = -1;   // milliseconds for each wait for more bytes

    // Looks Host up within ConnectTimeout, unless it is an address, then
    // connects within ConnectTimeout, trying the addresses of a name in the
    // order the system gives them until one takes the connection. Throws
    // EAlreadyConnected while connected, EConnectTimeout, and ESocketError
    // for a refusal (of the last address tried), a failed look-up, a look-up
    // that did not end in time (asio::error::host_not_found_try_again) and
    // every other failure.
    void connect();

    // Whether the connection is open, without waiting. Bytes that have arrived
    // are taken into the input buffer, and a connection that the peer has
    // closed is closed on this side; it counts as open while received bytes
    // still wait in the input buffer.
    bool connected();

    // Closes the connection and forgets waiting bytes; harmless when closed.
    void disconnect();

    // Sends the bytes at once, without buffering. Throws ENotConnected,
    // EConnClosedGracefully after the peer closed, ESocketError.
    void write(std::string_view bytes);

    // Reads up to the first line feed, taking waiting bytes first, and returns
    // the line without the line feed and without one carriage return before
    // it. When a wait of ReadTimeout passes without a byte, sets timedOut and
    // returns empty text; the bytes of the partial line stay waiting. Throws
    // EMaxLineLength when more than MaxLineLength bytes came without a line
    // feed, EConnClosedGracefully when the peer closed before the line feed,
    // ESocketError for a failure of the socket.
    std::string readLine(bool& timedOut);
    // The same, ending as timed out also when the line is not in by the
    // deadline, however the bytes trickle in.
    std::string readLine(bool& timedOut, std::chrono::steady_clock::time_point deadline);
    // The same, returning the line with its line feed and whatever came
    // before it, exactly as received; empty text only on a time-out.
    std::string readRawLine(bool& timedOut, std::chrono::steady_clock::time_point deadline);

    // Safe from any thread at any time: ends at once a connect, a host-name
    // look-up or a wait for bytes that runs on another thread, and every call
    // after it, until
    // clearCancel(). The socket is shut down, never closed under the other
    // thread's feet, and its time-outs are cut to a moment, so that a connect
    // that had not yet begun gives up as soon as it does. The call that ends
    // throws ECancelled or whatever its socket then reports; cancelled() tells
    // a cancel from a failure.
    void cancel();
    bool cancelled() const;
    // Only while no other call runs.
    void clearCancel();

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};
