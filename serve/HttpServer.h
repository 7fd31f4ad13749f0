#pragma once

#include "platform/Exception.h"
#include "serve/ListenAddress.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A server that cannot start: its message names the address and the cause.
class EHttpServer : public Exception {
public:
    using Exception::Exception;
};

// Header fields, or the parameters of a query string or form, in the order
// they came.
using THttpFields = std::vector<std::pair<std::string, std::string>>;

// The value of the first field of that name, compared without regard to case
// as HTTP's field names are; nullptr when there is none.
const std::string* FindField(const THttpFields& Fields, std::string_view Name);

// One request, whole. GET and HEAD both come as "GET": the server leaves the
// body out of the answer to a HEAD itself.
struct THttpRequest {
    std::string Method; // "GET", "PUT", "POST", ...
    std::string Path;   // the target up to "?", exactly as sent (not decoded)
    std::string Query;  // the target after "?", exactly as sent
    THttpFields Fields;
    std::string Body;
    std::string Peer; // the client's address, for messages
};

struct THttpResponse {
    int Status = 200;
    std::string ContentType = "text/plain; charset=utf-8";
    std::string Body;
    THttpFields Fields{}; // more header fields (Cache-Control, ...)
};

// Builds the answer to one request. It runs on one of the server's threads,
// several at once, and must not wait for long: a reading never waits for it,
// but other clients may. An exception it throws becomes a 500 answer.
using THttpHandler = std::function<THttpResponse(const THttpRequest& Request)>;

// The name-value pairs of a query string or of a form body
// (application/x-www-form-urlencoded): "+" is a blank and %XX a byte. Empty
// pairs are skipped; std::nullopt for a broken escape.
std::optional<THttpFields> ParseQuery(std::string_view Text);

// What a client may cost the server. A request whose line and header fields
// are larger than HeaderBytes gets 431, a body larger than BodyBytes 413, and
// a request that is not HTTP 400; each ends its connection. A client that
// sends its request more slowly than ReadTime, or takes more than WriteTime
// to take the answer, is cut off; so is an idle kept-alive connection after
// ReadTime. Past Connections open connections, a new one is closed at once.
struct THttpOptions {
    std::size_t HeaderBytes = 8 * 1024;
    std::size_t BodyBytes = 64 * 1024;
    std::size_t Connections = 256;
    std::chrono::milliseconds ReadTime{10'000};
    std::chrono::milliseconds WriteTime{30'000};
    int Threads = 2;
    // Told of what goes wrong on the server's side (a handler that threw, an
    // accept that failed); never of what a client sent. Called on the
    // server's threads.
    std::function<void(const std::string& Message)> Log{};
};

// An HTTP/1.1 server on its own threads: it listens from construction to
// Stop() or destruction, and hands each request to the handler. Requests are
// bounded as the options say, so that no client, slow or hostile, can hold
// more than its share of memory or time.
class THttpServer {
public:
    // Throws EHttpServer when it cannot listen on the address.
    THttpServer(const TListenAddress& Address, THttpHandler Handler, THttpOptions Options = {});
    ~THttpServer();

    THttpServer(const THttpServer&) = delete;
    THttpServer& operator=(const THttpServer&) = delete;

    // Where it listens, with the port that it got when it was asked for 0.
    const TListenAddress& Address() const;

    // Closes the listener and every connection and waits for the threads.
    // Answers under way are cut off. Calling it again does nothing.
    void Stop();

    struct Impl; // public only so that the connections' code can name it

private:
    std::unique_ptr<Impl> FImpl;
};
