/*
 * Accepts TCP connections and runs each as a session that reads a request, has the handler answer
 * it, writes the answer and starts again until the client, a limit or an error ends it. Impl owns
 * the io_context, the acceptor and the threads that run them; accept() renews itself after each
 * connection, and a session lives through the shared pointer held by its pending operation. Each
 * session has its own strand, so its steps do not overlap, but the handler may be called for
 * several sessions at once. FindField and ParseQuery stand apart and work on plain text.
 */
#include "serve/HttpServer.h"

// Beast is the one part of the program that stands on Boost.Asio rather than
// the standalone asio of the meters: its parser bounds a request's header
// block and body as they arrive, which the servers that face a network need.
// It is compiled here only.
#include "platform/Conversions.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <thread>

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Copies, because the views point into the parser's message, which the next read replaces.
std::string text(beast::string_view view)
{
    return std::string(view.data(), view.size());
}

// HTTP field names ignore case. The sizes are compared first, since std::equal would otherwise run
// past a shorter b; the casts are needed because tolower is undefined for negative values.
bool sameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Decodes one name or value: '+' becomes a space, and a literal plus has to come as %2B. A broken
// escape gives std::nullopt.
std::optional<std::string> decode(std::string_view part)
{
    std::string out;
    out.reserve(part.size());
    for (std::size_t i = 0; i < part.size(); ++i) {
        if (part[i] == '+') {
            out += ' ';
        } else if (part[i] == '%') {
            // Both digits must lie inside the part: "%4" has size 2 and fails, since 0 + 2 >= 2,
            // while "%41" gives 4 * 16 + 1 = 65, the letter A.
            if (i + 2 >= part.size())
                return std::nullopt;
            const int high = hexDigit(part[i + 1]);
            const int low = hexDigit(part[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += part[i];
        }
    }
    return out;
}

} // namespace

// Returns the first match as a pointer into Fields, valid as long as that list is neither changed
// nor destroyed; nullptr when there is none.
const std::string* FindField(const THttpFields& Fields, std::string_view Name)
{
    for (const auto& [name, value] : Fields)
        if (sameName(name, Name))
            return &value;
    return nullptr;
}

// Splits before decoding, so that %26 and %3D inside a value stay data. One broken escape voids
// the whole query.
std::optional<THttpFields> ParseQuery(std::string_view Text)
{
    THttpFields fields;
    while (!Text.empty()) {
        // Without a further '&', find gives npos and the minimum takes the rest of the text. The
        // minimum below keeps end + 1 from passing the end.
        const auto end = std::min(Text.find('&'), Text.size());
        const std::string_view pair = Text.substr(0, end);
        Text.remove_prefix(std::min(end + 1, Text.size()));
        if (pair.empty())
            continue;
        // The first '=' splits: "a=b=c" gives a value of "b=c", and a bare "a" gets an empty
        // value.
        const auto equals = std::min(pair.find('='), pair.size());
        auto name = decode(pair.substr(0, equals));
        auto value = decode(pair.substr(std::min(equals + 1, pair.size())));
        if (!name || !value)
            return std::nullopt;
        fields.emplace_back(std::move(*name), std::move(*value));
    }
    return fields;
}

struct THttpServer::Impl {
    Impl(const TListenAddress& address, THttpHandler handler, THttpOptions options)
        : Address(address)
        , Handler(std::move(handler))
        , Options(std::move(options))
    {}

    void log(const std::string& message) const
    {
        if (Options.Log)
            Options.Log(message);
    }

    void accept();

    TListenAddress Address;
    THttpHandler Handler;
    THttpOptions Options;
    // The sessions count themselves here as long as they live, that is until
    // the context that holds them is gone.
    std::atomic<std::size_t> Open{0};
    // Held by pointer so that Stop() can destroy the context while Open, which the sessions'
    // destructors still count down, is alive. The acceptor is declared after the context it refers
    // to, and so is destroyed first.
    std::unique_ptr<net::io_context> Context = std::make_unique<net::io_context>();
    std::unique_ptr<tcp::acceptor> Acceptor = std::make_unique<tcp::acceptor>(*Context);
    std::vector<std::thread> Threads;
    bool Stopped = false;
};

namespace {

// One client's connection: requests read one after the other, each answered
// before the next is read.
class TSession : public std::enable_shared_from_this<TSession> {
public:
    // The buffer's maximum is the header and body limits together. The peer's address stays empty
    // if the client has already gone.
    TSession(tcp::socket&& socket, THttpServer::Impl& server)
        : FStream(std::move(socket))
        , FBuffer(server.Options.HeaderBytes + server.Options.BodyBytes)
        , FServer(server)
    {
        ++FServer.Open;
        beast::error_code ec;
        const auto peer = FStream.socket().remote_endpoint(ec);
        if (!ec)
            FPeer = peer.address().to_string();
    }

    ~TSession() { --FServer.Open; }

    TSession(const TSession&) = delete;
    TSession& operator=(const TSession&) = delete;

    // Cannot be part of the constructor, as shared_from_this() needs a shared_ptr that already
    // owns the session. Dispatching puts the first read on the session's strand.
    void start()
    {
        net::dispatch(FStream.get_executor(),
                      beast::bind_front_handler(&TSession::read, shared_from_this()));
    }

private:
    void read()
    {
        // A parser takes a single message, so each request gets a new one. FBuffer is kept, as it
        // may already hold the start of the next request.
        FParser.emplace();
        FParser->header_limit(static_cast<std::uint32_t>(FServer.Options.HeaderBytes));
        FParser->body_limit(FServer.Options.BodyBytes);
        // One deadline covers the wait for a request and its whole arrival, so it also ends idle
        // connections that were kept open.
        FStream.expires_after(FServer.Options.ReadTime);
        http::async_read(FStream, FBuffer, *FParser,
                         beast::bind_front_handler(&TSession::onRead, shared_from_this()));
    }

    void onRead(beast::error_code ec, std::size_t)
    {
        // The client has gone or stayed silent too long, so there is nobody to answer.
        if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
            ec == net::error::operation_aborted || ec == net::error::connection_reset ||
            ec == net::error::eof) {
            close();
            return;
        }
        if (ec == http::error::header_limit) {
            refuse(http::status::request_header_fields_too_large,
                   "The request's header is too large.");
            return;
        }
        if (ec == http::error::body_limit) {
            refuse(http::status::payload_too_large, "The request's body is too large.");
            return;
        }
        if (ec) {
            refuse(http::status::bad_request, "The request is not one that HTTP allows.");
            return;
        }
        answer(FParser->get());
    }

    void answer(const http::request<http::string_body>& message)
    {
        THttpRequest request;
        // Handlers see a HEAD as a GET; the flag makes send() leave the body out.
        const bool head = message.method() == http::verb::head;
        request.Method = head ? "GET" : text(message.method_string());
        const std::string target = text(message.target());
        // Without a '?', find gives npos and the path is the whole target. The path is not
        // percent-decoded.
        const auto mark = target.find('?');
        request.Path = target.substr(0, mark);
        if (mark != std::string::npos)
            request.Query = target.substr(mark + 1);
        for (const auto& field : message)
            request.Fields.emplace_back(text(field.name_string()), text(field.value()));
        request.Body = message.body();
        request.Peer = FPeer;

        THttpResponse response;
        // Turns away targets such as "*" or a full URL, which HTTP allows but no handler here
        // expects.
        if (request.Path.empty() || request.Path.front() != '/') {
            response = {400, "text/plain; charset=utf-8", "The request's target is not a path.\n"};
        } else {
            // An exception that got past here would leave run() and, with it, the thread, which
            // ends the program. The cause goes to the log, and the client gets a fixed text.
            try {
                response = FServer.Handler(request);
            } catch (const std::exception& e) {
                FServer.log("The answer to " + request.Method + " " + request.Path +
                            " failed: " + e.what());
                response = {500, "text/plain; charset=utf-8", "The server failed to answer.\n"};
            }
        }
        send(std::move(response), message.version(), message.keep_alive(), head);
    }

    void send(THttpResponse response, unsigned version, bool keepAlive, bool head)
    {
        // A member and not a local, because the asynchronous write uses it until onWrite.
        FResponse = {};
        FResponse.version(version);
        FResponse.result(static_cast<unsigned>(response.Status));
        FResponse.set(http::field::server, "lumivar");
        FResponse.set(http::field::content_type, response.ContentType);
        FResponse.set("X-Content-Type-Options", "nosniff");
        // Set after the fields above, so a handler can override them; a name given twice keeps its
        // last value.
        for (auto& [name, value] : response.Fields)
            FResponse.set(name, value);
        FResponse.body() = std::move(response.Body);
        // Counts the body into Content-Length, so it must come before the body is cleared for
        // HEAD.
        FResponse.prepare_payload();
        FResponse.keep_alive(keepAlive);
        if (head)
            FResponse.body().clear(); // Content-Length stays that of the GET
        FStream.expires_after(FServer.Options.WriteTime);
        if (head) {
            // Kept in a member for the same reason as FResponse. Writing the header alone sends no
            // body.
            FSerializer.emplace(FResponse);
            http::async_write_header(
                FStream, *FSerializer,
                beast::bind_front_handler(&TSession::onWrite, shared_from_this()));
        } else {
            http::async_write(FStream, FResponse,
                              beast::bind_front_handler(&TSession::onWrite, shared_from_this()));
        }
    }

    // Answers as HTTP/1.1 (11), since a failed parse may not have yielded a version. The
    // connection closes afterwards, because the unread rest of the request would be taken for the
    // next one.
    void refuse(http::status status, const char* why)
    {
        send({static_cast<int>(status), "text/plain; charset=utf-8", std::string(why) + "\n"}, 11,
             false, false);
    }

    void onWrite(beast::error_code ec, std::size_t)
    {
        // The serializer refers to FResponse, so it goes before the next answer replaces that.
        FSerializer.reset();
        if (ec || !FResponse.keep_alive()) {
            close();
            return;
        }
        read();
    }

    // Starts no further operation, so the last shared pointer goes and the session with it. Errors
    // are ignored, as the peer may have closed first.
    void close()
    {
        beast::error_code ignored;
        FStream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        FStream.socket().close(ignored);
    }

    beast::tcp_stream FStream;
    beast::flat_buffer FBuffer;
    std::optional<http::request_parser<http::string_body>> FParser;
    http::response<http::string_body> FResponse;
    std::optional<http::response_serializer<http::string_body>> FSerializer;
    THttpServer::Impl& FServer;
    std::string FPeer;
};

} // namespace

// One accept is pending at a time, and sessions are created in its handler alone, so the test of
// Open cannot be overtaken by another new connection.
void THttpServer::Impl::accept()
{
    Acceptor->async_accept(
        net::make_strand(*Context), [this](beast::error_code ec, tcp::socket socket) {
            // Returning without a new accept() ends the chain. Other errors are logged, and
            // accepting goes on.
            if (ec == net::error::operation_aborted || !Acceptor->is_open())
                return;
            if (ec) {
                log("Accepting a connection on " + Address.Text() + " failed: " + ec.message());
            } else if (Open.load() >= Options.Connections) {
                // Over the limit the client gets no HTTP answer, just a closed connection.
                beast::error_code ignored;
                socket.close(ignored);
            } else {
                std::make_shared<TSession>(std::move(socket), *this)->start();
            }
            accept();
        });
}

THttpServer::THttpServer(const TListenAddress& Address, THttpHandler Handler, THttpOptions Options)
    : FImpl(std::make_unique<Impl>(Address, std::move(Handler), std::move(Options)))
{
    beast::error_code ec;
    // Takes numeric addresses; a host name is not resolved and ends in the exception.
    const auto address = net::ip::make_address(Address.Host, ec);
    if (ec)
        throw EHttpServer("Cannot listen on " + Address.Text() + ": " + ec.message() + ".");
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(Address.Port));
    auto& acceptor = *FImpl->Acceptor;
    acceptor.open(endpoint.protocol(), ec);
    // Each step runs if the one before succeeded, so ec keeps the first failure for the one throw
    // below. Reusing the address lets a restarted server bind while old connections still linger.
    if (!ec)
        acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec)
        throw EHttpServer("Cannot listen on " + Address.Text() + ": " + ec.message() + ".");
    // With port 0 the system has chosen one. It is stored before the threads start, since they
    // read Address when they log.
    FImpl->Address.Port = acceptor.local_endpoint().port();

    // Must precede the threads: run() returns at once when the context has no work.
    FImpl->accept();
    const int threads = std::max(1, FImpl->Options.Threads);
    for (int i = 0; i < threads; ++i)
        FImpl->Threads.emplace_back([impl = FImpl.get()] { impl->Context->run(); });
}

THttpServer::~THttpServer()
{
    Stop();
}

const TListenAddress& THttpServer::Address() const
{
    return FImpl->Address;
}

// Waits for handlers that are still running, so it must not be called from one: the thread would
// join itself.
void THttpServer::Stop()
{
    if (FImpl->Stopped)
        return;
    FImpl->Stopped = true;
    FImpl->Context->stop();
    for (auto& thread : FImpl->Threads)
        thread.join();
    FImpl->Threads.clear();
    // Gone with the context: the connections it still held, and their sockets.
    FImpl->Acceptor.reset();
    FImpl->Context.reset();
}
