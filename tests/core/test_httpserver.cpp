// The HTTP server that lumivar-cli's services stand on, and the listening
// addresses they take, against real clients on loopback.
#include "serve/HttpServer.h"
#include "serve/ListenAddress.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

TEST(ListenAddress, Forms)
{
    struct Case {
        const char* Text;
        const char* Host;
        int Port;
    };
    for (const Case& test :
         {Case{"8080", "127.0.0.1", 8080}, Case{"0", "127.0.0.1", 0},
          Case{"0.0.0.0:8080", "0.0.0.0", 8080}, Case{"192.0.2.7:65535", "192.0.2.7", 65535},
          Case{"[::]:80", "::", 80}, Case{"[::1]:10001", "::1", 10001}}) {
        SCOPED_TRACE(test.Text);
        const TListenAddress address = ParseListenAddress(test.Text);
        EXPECT_EQ(address.Host, test.Host);
        EXPECT_EQ(address.Port, test.Port);
    }
    EXPECT_EQ(ParseListenAddress("[::1]:8").Text(), "[::1]:8");
    EXPECT_TRUE(ParseListenAddress("8080").Loopback());
    EXPECT_TRUE(ParseListenAddress("[::1]:8080").Loopback());
    EXPECT_FALSE(ParseListenAddress("0.0.0.0:8080").Loopback());
}

TEST(ListenAddress, RefusesWhatIsNotAnAddressAndPort)
{
    for (const char* text :
         {"", "65536", "-1", "+80", "80a", "localhost:80", "::1:80", "[::1]", "[::1]80",
          "[192.0.2.7]:80", "0.0.0.0:", ":80", "1.2.3:80", "0.0.0.0:8080:1", "999999999999"}) {
        SCOPED_TRACE(text);
        try {
            ParseListenAddress(text);
            ADD_FAILURE() << "accepted";
        } catch (const EListenAddress& e) {
            EXPECT_NE(std::string(e.what()).find("0.0.0.0:8080"), std::string::npos);
        }
    }
}

TEST(HttpQuery, Pairs)
{
    const auto fields = ParseQuery("a=1&&b=x+y%21&%41=%42&c&d=");
    ASSERT_TRUE(fields);
    const THttpFields expected{{"a", "1"}, {"b", "x y!"}, {"A", "B"}, {"c", ""}, {"d", ""}};
    EXPECT_EQ(*fields, expected);
    for (const char* broken : {"a=%", "a=%4", "a=%zz", "%g1=2"}) {
        SCOPED_TRACE(broken);
        EXPECT_FALSE(ParseQuery(broken));
    }
    const THttpFields headers{{"Content-Type", "text/plain"}};
    ASSERT_NE(FindField(headers, "content-type"), nullptr);
    EXPECT_EQ(*FindField(headers, "CONTENT-TYPE"), "text/plain");
    EXPECT_EQ(FindField(headers, "Content-Length"), nullptr);
}

// A client on a raw socket, so that the tests can send what no well-behaved
// client library would.
class RawClient {
public:
    explicit RawClient(int port)
    {
        FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<unsigned short>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval wait{10, 0};
        ::setsockopt(FSocket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        FConnected = ::connect(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(FSocket); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return FConnected; }

    // False once the server has closed the connection.
    bool send(const std::string& bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const auto n = ::send(FSocket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Everything until the server closes, or the first answer whole when
    // the server keeps the connection (it has a Content-Length).
    std::string receive()
    {
        std::string got;
        char buffer[4096];
        for (;;) {
            const auto end = got.find("\r\n\r\n");
            if (end != std::string::npos) {
                const auto length = got.find("Content-Length: ");
                if (length != std::string::npos && length < end) {
                    const auto size = std::stoul(got.substr(length + 16));
                    if (got.size() >= end + 4 + size) {
                        const std::string answer = got.substr(0, end + 4 + size);
                        FRest = got.substr(answer.size());
                        return answer;
                    }
                }
            }
            const auto n = ::recv(FSocket, buffer, sizeof buffer, 0);
            if (n <= 0)
                return got;
            got.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // An answer's header only, as to a HEAD.
    std::string receiveHeader()
    {
        std::string got;
        char byte;
        while (got.size() < 4 || got.compare(got.size() - 4, 4, "\r\n\r\n") != 0) {
            if (::recv(FSocket, &byte, 1, 0) != 1)
                break;
            got += byte;
        }
        return got;
    }

    // Whether the server has closed the connection: nothing more comes.
    bool closedByServer()
    {
        char byte;
        return ::recv(FSocket, &byte, 1, 0) == 0;
    }

private:
    int FSocket = -1;
    bool FConnected = false;
    std::string FRest;
};

THttpResponse echo(const THttpRequest& request)
{
    if (request.Path == "/throw")
        throw std::runtime_error("a fault of the handler");
    std::string body = request.Method + " " + request.Path + " ?" + request.Query;
    if (const auto* type = FindField(request.Fields, "x-test"))
        body += " x-test=" + *type;
    body += " body=" + request.Body;
    return {200, "text/plain; charset=utf-8", body, {{"Cache-Control", "no-store"}}};
}

TListenAddress anyLoopbackPort()
{
    return ParseListenAddress("0");
}

std::string status(const std::string& answer)
{
    return answer.substr(0, answer.find("\r\n"));
}

std::string body(const std::string& answer)
{
    return answer.substr(answer.find("\r\n\r\n") + 4);
}

TEST(HttpServer, AnswersRequestsOneAfterAnotherOnAKeptConnection)
{
    THttpServer server(anyLoopbackPort(), echo);
    ASSERT_NE(server.Address().Port, 0);
    RawClient client(server.Address().Port);
    ASSERT_TRUE(client.connected());

    ASSERT_TRUE(client.send("GET /a/b?x=1&y=%20 HTTP/1.1\r\nHost: h\r\nX-Test: yes\r\n\r\n"));
    const std::string first = client.receive();
    EXPECT_EQ(status(first), "HTTP/1.1 200 OK");
    EXPECT_NE(first.find("Cache-Control: no-store\r\n"), std::string::npos);
    EXPECT_NE(first.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
    EXPECT_EQ(body(first), "GET /a/b ?x=1&y=%20 x-test=yes body=");

    ASSERT_TRUE(client.send("PUT /c HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nv=1"));
    EXPECT_EQ(body(client.receive()), "PUT /c ? body=v=1");

    // HEAD: the GET's header, no body; then the connection still serves.
    ASSERT_TRUE(client.send("HEAD /a HTTP/1.1\r\nHost: h\r\n\r\n"));
    const std::string head = client.receiveHeader();
    EXPECT_EQ(status(head), "HTTP/1.1 200 OK");
    EXPECT_NE(head.find("Content-Length: 14\r\n"), std::string::npos);
    // The HEAD's answer had no body: what follows it is the next answer.
    ASSERT_TRUE(client.send("GET /z HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(body(client.receive()), "GET /z ? body=");
    EXPECT_TRUE(client.closedByServer());
}

TEST(HttpServer, RefusesOversizedAndBrokenRequestsAndKeepsServing)
{
    THttpOptions options;
    options.BodyBytes = 1024;
    THttpServer server(anyLoopbackPort(), echo, options);
    struct Case {
        const char* Name;
        std::string Request;
        const char* Status;
    };
    const std::string manyFields = [] {
        std::string fields;
        for (int i = 0; i < 3000; ++i)
            fields += "X-Field-" + std::to_string(i) + ": " + std::string(100, 'a') + "\r\n";
        return fields;
    }();
    const Case cases[] = {
        {"a request line of a megabyte",
         "GET /" + std::string(1 << 20, 'a') + " HTTP/1.1\r\nHost: h\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"a header field of a megabyte",
         "GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"many header fields", "GET / HTTP/1.1\r\nHost: h\r\n" + manyFields + "\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"a body past the bound",
         "PUT / HTTP/1.1\r\nHost: h\r\nContent-Length: 2000\r\n\r\n" + std::string(2000, 'b'),
         "HTTP/1.1 413 Payload Too Large"},
        {"not HTTP", "HELLO THERE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"a target that is not a path", "GET http://h/ HTTP/1.1\r\nHost: h\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"a handler that throws", "GET /throw HTTP/1.1\r\nHost: h\r\n\r\n",
         "HTTP/1.1 500 Internal Server Error"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Name);
        RawClient client(server.Address().Port);
        ASSERT_TRUE(client.connected());
        client.send(test.Request); // the server may close before it has all
        EXPECT_EQ(status(client.receive()), test.Status);
    }
    RawClient client(server.Address().Port);
    ASSERT_TRUE(client.send("GET /still HTTP/1.1\r\nHost: h\r\n\r\n"));
    EXPECT_EQ(body(client.receive()), "GET /still ? body=");
}

TEST(HttpServer, CutsOffSlowAndIdleClientsAndBoundsTheirNumber)
{
    THttpOptions options;
    options.ReadTime = std::chrono::milliseconds(300);
    options.Connections = 3;
    THttpServer server(anyLoopbackPort(), echo, options);

    RawClient slow(server.Address().Port);
    ASSERT_TRUE(slow.send("GET / HTTP/1.1\r\n"));
    EXPECT_TRUE(slow.closedByServer());

    RawClient idle(server.Address().Port);
    ASSERT_TRUE(idle.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
    EXPECT_EQ(status(idle.receive()), "HTTP/1.1 200 OK");
    EXPECT_TRUE(idle.closedByServer());

    // Three connections held open; a fourth is closed unanswered, and once
    // they are gone a new one is served again.
    std::vector<std::unique_ptr<RawClient>> held;
    options.ReadTime = std::chrono::seconds(30);
    THttpServer patient(anyLoopbackPort(), echo, options);
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<RawClient>(patient.Address().Port));
        ASSERT_TRUE(held.back()->send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
        EXPECT_EQ(status(held.back()->receive()), "HTTP/1.1 200 OK");
    }
    RawClient extra(patient.Address().Port);
    extra.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(extra.receive(), "");
    held.clear();
    std::string answer;
    for (int attempt = 0; attempt < 200 && answer.empty(); ++attempt) {
        RawClient again(patient.Address().Port);
        again.send("GET /again HTTP/1.1\r\nHost: h\r\n\r\n");
        answer = again.receive();
        if (answer.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(body(answer), "GET /again ? body=");
}

TEST(HttpServer, StopEndsOpenConnectionsAndFreesThePort)
{
    auto server = std::make_unique<THttpServer>(anyLoopbackPort(), echo);
    const int port = server->Address().Port;
    RawClient client(port);
    ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
    EXPECT_EQ(status(client.receive()), "HTTP/1.1 200 OK");
    server->Stop();
    EXPECT_TRUE(client.closedByServer());
    server.reset();

    TListenAddress same = anyLoopbackPort();
    same.Port = port;
    THttpServer again(same, echo);
    EXPECT_EQ(again.Address().Port, port);
    try {
        THttpServer taken(same, echo);
        ADD_FAILURE() << "two servers on one port";
    } catch (const EHttpServer& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot listen on 127.0.0.1:" + std::to_string(port)),
                  std::string::npos);
    }
}

TEST(HttpServer, AnswersManyClientsAtOnce)
{
    std::atomic<int> served{0};
    THttpServer server(anyLoopbackPort(), [&](const THttpRequest& request) {
        ++served;
        return echo(request);
    });
    std::vector<std::thread> clients;
    std::atomic<int> good{0};
    for (int i = 0; i < 16; ++i)
        clients.emplace_back([&, i] {
            RawClient client(server.Address().Port);
            for (int j = 0; j < 10; ++j) {
                const std::string path = "/" + std::to_string(i) + "/" + std::to_string(j);
                if (client.send("GET " + path + " HTTP/1.1\r\nHost: h\r\n\r\n") &&
                    body(client.receive()) == "GET " + path + " ? body=")
                    ++good;
            }
        });
    for (auto& client : clients)
        client.join();
    EXPECT_EQ(good.load(), 160);
    EXPECT_EQ(served.load(), 160);
}

} // namespace
