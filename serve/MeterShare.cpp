/*
 * Lets TCP clients, callers of Ask and the meter's owner share one meter. The I/O thread reads
 * two-byte requests and keeps Answers and Waiting, which need no lock; the meter thread takes jobs
 * from Queue one at a time and posts each result back to exchanged. A reply young enough is sent
 * from Answers; otherwise the asker joins Waiting, and the first one queues an exchange. The
 * owner's jobs go to the front of the queue while their caller blocks on a future. QueueLock
 * guards Queue and the flags beside it.
 */
#include "serve/MeterShare.h"

#include "platform/Cancel.h"

#include <asio.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using asio::ip::tcp;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t RequestBytes = 2;
// Unknown requests a client may send before it is cut off, so that no client
// can fill the log.
constexpr int UnknownRequests = 8;
constexpr std::size_t DiscoveryQueryBytes = 4;
constexpr std::size_t DiscoveryReplyBytes = 30;

std::string peerText(const tcp::socket& socket)
{
    asio::error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec)
        return "a client";
    const asio::ip::address address = peer.address();
    const std::string host =
        address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return host + ":" + std::to_string(peer.port());
}

std::string oneLine(std::string text)
{
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

} // namespace

bool IsMeterRequest(const std::string& Request)
{
    return Request == "ix" || Request == "rx" || Request == "cx";
}

// Makes bytes fit for a log line with nothing lost: a backslash is doubled, so that text cannot be
// mistaken for an escape. An "r" and a line feed give r\x0A, as 0x0A splits into digits[0] and
// digits[10].
std::string PrintableBytes(const std::string& Bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const char c : Bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\')
            text += "\\\\";
        else if (byte >= 0x20 && byte < 0x7F)
            text += c;
        else {
            text += "\\x";
            text += digits[byte >> 4];
            text += digits[byte & 0x0F];
        }
    }
    return text;
}

// Bytes not set here stay zero. The port fills the last two, high byte first: 8080 is 0x1F90, so
// reply[28] is 0x1F and reply[29] is 0x90.
std::string ShareDiscoveryReply(int TcpPort)
{
    std::string reply(DiscoveryReplyBytes, '\0');
    reply[3] = static_cast<char>(0xF7);
    reply[24] = 0x02;
    reply[28] = static_cast<char>((TcpPort >> 8) & 0xFF);
    reply[29] = static_cast<char>(TcpPort & 0xFF);
    return reply;
}

// Connects on the first request and keeps the connection for the next ones. Any failure, of
// Connect too, disconnects and clears the flag before the exception goes on, so that the next
// request starts on a new connection and not on one that may hold half a reply.
std::string TSharedMeter::Exchange(const std::string& Request)
{
    try {
        if (!Connected) {
            Meter.Connect();
            Connected = true;
        }
        return Meter.ExchangeRaw(Request);
    } catch (...) {
        Meter.Disconnect();
        Connected = false;
        throw;
    }
}

class TMeterShare::Impl {
public:
    // One connection. The handlers under way and the Waiting list hold it by shared pointer, and
    // it goes when the last of them lets go.
    struct TClient {
        explicit TClient(asio::io_context& io)
            : Socket(io)
            , Idle(io)
        {}
        tcp::socket Socket;
        asio::steady_timer Idle;
        std::array<char, RequestBytes> Received{};
        std::string Request; // the bytes of the request being read
        std::string Out;     // the reply being written
        std::string Peer;
        int Unknown = 0;
    };
    using TClientPtr = std::shared_ptr<TClient>;

    struct TAnswer {
        std::string Reply;
        Clock::time_point At;
        std::chrono::system_clock::time_point Arrived; // the same moment, for Ask
    };

    // Who waits for an exchange: clients, and the callers of Ask.
    struct TWaiting {
        std::vector<TClientPtr> Clients;
        std::vector<TShareAskDone> Asks;
        bool empty() const { return Clients.empty() && Asks.empty(); }
    };

    explicit Impl(TMeterShareOptions options)
        : Options(std::move(options))
        , Acceptor(Io)
        , Discovery(Io)
    {}

    // Runs before start, so that an address in use throws from the constructor while no thread
    // exists. Each step is skipped once ec is set, so the message carries the first failure.
    void bind()
    {
        asio::error_code ec;
        const asio::ip::address address = asio::ip::make_address(Options.Listen.Host, ec);
        const std::string where = Options.Listen.Text();
        if (ec)
            throw EMeterShare("Cannot listen on " + where + ": " + ec.message() + ".");
        const tcp::endpoint endpoint(address, static_cast<unsigned short>(Options.Listen.Port));
        Acceptor.open(endpoint.protocol(), ec);
        if (!ec)
            Acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec)
            Acceptor.bind(endpoint, ec);
        if (!ec)
            Acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec)
            throw EMeterShare("Cannot listen on " + where + ": " + ec.message() + ".");
        TcpPort = Acceptor.local_endpoint().port();

        if (!Options.Discovery)
            return;
        // Broadcast queries reach only a socket bound to the wildcard address;
        // a share on the loopback answers on the loopback alone.
        asio::ip::address udpAddress = address;
        if (!address.is_loopback())
            udpAddress = address.is_v6() ? asio::ip::address(asio::ip::address_v6::any())
                                         : asio::ip::address(asio::ip::address_v4::any());
        const udp::endpoint udpEndpoint(udpAddress,
                                        static_cast<unsigned short>(*Options.Discovery));
        Discovery.open(udpEndpoint.protocol(), ec);
        if (!ec)
            Discovery.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec)
            Discovery.bind(udpEndpoint, ec);
        if (ec)
            throw EMeterShare("Cannot answer the discovery query on UDP port " +
                              std::to_string(*Options.Discovery) + ": " + ec.message() + ".");
        UdpPort = Discovery.local_endpoint().port();
    }

    // The first accept is queued before the I/O thread starts, as Io.run returns at once when it
    // has no work. accept and receiveQuery then queue themselves again and keep it running.
    void start()
    {
        accept();
        if (Discovery.is_open())
            receiveQuery();
        MeterThread = std::thread([this] { meterLoop(); });
        IoThread = std::thread([this] { Io.run(); });
    }

    // The order matters. Stopped is set first, so that the meter loop takes no more jobs and
    // ownerExchange refuses new ones. Cancel comes before the join, which waits for an exchange
    // that is running. Only when both threads are joined may Waiting and the clients be touched
    // from here. A second call returns at the flag. Neither thread may call this, as it would join
    // itself.
    void stop()
    {
        {
            std::lock_guard lock(QueueLock);
            if (Stopped)
                return;
            Stopped = true;
        }
        QueueChanged.notify_all();
        if (Options.Cancel)
            Options.Cancel();
        if (MeterThread.joinable())
            MeterThread.join();
        // The owner's exchanges that never ran end now; the clients' go with
        // their connections.
        {
            std::lock_guard lock(QueueLock);
            // A promise dropped without a result would give its blocked caller a broken_promise
            // error instead of ECancelled.
            for (TJob& job : Queue)
                if (job.Owner)
                    job.Owner->set_exception(std::make_exception_ptr(ECancelled()));
            Queue.clear();
        }
        Io.stop();
        if (IoThread.joinable())
            IoThread.join();
        // No thread runs now: the connections close here, and what the
        // handlers held goes with the context.
        for (const auto& [request, waiting] : Waiting)
            for (const TShareAskDone& done : waiting.Asks)
                done(std::nullopt, "The share stopped.");
        Waiting.clear();
        for (const std::weak_ptr<TClient>& open : Clients)
            if (const TClientPtr client = open.lock())
                close(client);
        asio::error_code ignored;
        Acceptor.close(ignored);
        Discovery.close(ignored);
    }

    void log(const std::string& message)
    {
        if (Options.Log)
            Options.Log(message);
    }

    // The socket side, on the I/O thread.

    void accept()
    {
        // One accept is under way at a time; its handler takes or refuses the client and then
        // accepts the next. Only an aborted accept ends the chain.
        auto client = std::make_shared<TClient>(Io);
        Acceptor.async_accept(client->Socket, [this, client](const asio::error_code& ec) {
            if (ec == asio::error::operation_aborted)
                return;
            if (!ec) {
                client->Peer = peerText(client->Socket);
                // AtLimit lets only the first refusal of a run be logged. With Clients at 2, a
                // third client is refused and logged and a fourth refused in silence; once one has
                // left and another gets in, the flag clears.
                if (OpenClients >= Options.Clients) {
                    if (!AtLimit)
                        log("Refused " + client->Peer + ": " + std::to_string(OpenClients) +
                            " clients are connected already.");
                    AtLimit = true;
                    asio::error_code ignored;
                    client->Socket.close(ignored);
                } else {
                    AtLimit = false;
                    ++OpenClients;
                    // A client that goes leaves the count with its last handler.
                    auto counted =
                        std::shared_ptr<TClient>(client.get(), [this, client](TClient*) mutable {
                            --OpenClients;
                            // counted has a control block of its own, whose deleter keeps the real
                            // pointer. The weak pointer in Clients keeps that block after the last
                            // handler has gone, so without the reset the client and its socket
                            // would stay until the entry is pruned.
                            client.reset();
                        });
                    std::erase_if(Clients, [](const auto& open) { return open.expired(); });
                    Clients.push_back(counted);
                    armIdle(counted);
                    readRequest(counted);
                }
            }
            accept();
        });
    }

    // Called on accept and after each whole request, not for single bytes: a client that sends "r"
    // and stalls is closed when IdleTime has passed. Setting the expiry aborts the wait before it,
    // whose handler then sees an error and leaves.
    void armIdle(const TClientPtr& client)
    {
        client->Idle.expires_after(Options.IdleTime);
        client->Idle.async_wait([client](const asio::error_code& ec) {
            if (ec)
                return;
            asio::error_code ignored;
            client->Socket.close(ignored);
        });
    }

    void readRequest(const TClientPtr& client)
    {
        // No more than the rest of one request is read, so what a client sends ahead stays in the
        // socket until its answer is out. Of a line feed and "rx", the first read takes the line
        // feed, which is skipped, and "r"; the second asks for one byte, the "x".
        const std::size_t wanted = RequestBytes - client->Request.size();
        client->Socket.async_read_some(
            asio::buffer(client->Received.data(), wanted),
            [this, client](const asio::error_code& ec, std::size_t length) {
                if (ec) {
                    close(client);
                    return;
                }
                for (std::size_t i = 0; i < length; ++i) {
                    const char c = client->Received[i];
                    // Line ends between requests are a client's habit, not a
                    // request.
                    if (client->Request.empty() && (c == '\r' || c == '\n'))
                        continue;
                    client->Request += c;
                }
                if (client->Request.size() < RequestBytes) {
                    readRequest(client);
                    return;
                }
                std::string request;
                request.swap(client->Request);
                armIdle(client);
                handle(client, request);
            });
    }

    // Each path leads to one next step: close, read again, send, or a place in Waiting, from where
    // exchanged sends or closes. So a client never has two reads or writes under way.
    void handle(const TClientPtr& client, const std::string& request)
    {
        if (!IsMeterRequest(request)) {
            if (++client->Unknown > UnknownRequests) {
                log(client->Peer + " sent more than " + std::to_string(UnknownRequests) +
                    " unknown requests; closed its connection.");
                close(client);
                return;
            }
            log(client->Peer + " sent an unknown request \"" + PrintableBytes(request) +
                "\"; it gets no answer.");
            readRequest(client);
            return;
        }
        const auto answer = Answers.find(request);
        if (answer != Answers.end() && Clock::now() - answer->second.At <= Options.MaxAge) {
            send(client, answer->second.Reply);
            return;
        }
        // An entry with waiters means that an exchange is coming already. Three clients that ask
        // "rx" while the meter is busy make one job: the first queues it, the others only join.
        TWaiting& waiting = Waiting[request];
        const bool first = waiting.empty();
        waiting.Clients.push_back(client);
        if (first)
            queueExchange(request);
    }

    void send(const TClientPtr& client, const std::string& reply)
    {
        // asio::buffer does not copy, so the bytes must live in the client until the write ends.
        // The next request is read only after that, so Out is not overwritten meanwhile.
        client->Out = reply;
        asio::async_write(client->Socket, asio::buffer(client->Out),
                          [this, client](const asio::error_code& ec, std::size_t) {
                              if (ec) {
                                  close(client);
                                  return;
                              }
                              readRequest(client);
                          });
    }

    static void close(const TClientPtr& client)
    {
        asio::error_code ignored;
        // The timer's handler holds the client; without the cancel, the client and its place in
        // OpenClients would stay taken until IdleTime ran out.
        client->Idle.cancel();
        client->Socket.close(ignored);
    }

    // An exchange's end, on the I/O thread.
    void exchanged(const std::string& request, const std::optional<std::string>& reply,
                   const std::string& failure)
    {
        TWaiting waiting;
        const auto found = Waiting.find(request);
        if (found != Waiting.end()) {
            // Taken out of the map before anyone is answered, so that a request that comes later
            // starts a wait and an exchange of its own.
            waiting = std::move(found->second);
            Waiting.erase(found);
        }
        // Every client that waited for the request has its end now: a client
        // exchange of it still queued (after the owner's) would answer no one.
        {
            std::lock_guard lock(QueueLock);
            std::erase_if(Queue, [&request](const TJob& job) {
                return !job.Owner && job.Request == request;
            });
        }
        if (reply) {
            const TAnswer& answer =
                Answers[request] = {*reply, Clock::now(), std::chrono::system_clock::now()};
            for (const TClientPtr& client : waiting.Clients)
                send(client, *reply);
            for (const TShareAskDone& done : waiting.Asks)
                done(TShareAnswer{answer.Reply, answer.Arrived}, {});
            return;
        }
        // A failure leaves Answers alone. There is no error reply for clients, so the closed
        // connection has to tell them; the callers of Ask get the message.
        const std::size_t clients = waiting.Clients.size();
        log("The meter did not answer \"" + request + "\": " + oneLine(failure) + " Closed " +
            std::to_string(clients) + " waiting connection" + (clients == 1 ? "" : "s") + ".");
        for (const TClientPtr& client : waiting.Clients)
            close(client);
        for (const TShareAskDone& done : waiting.Asks)
            done(std::nullopt, oneLine(failure));
    }

    void receiveQuery()
    {
        // Query and QueryFrom serve one receive at a time: the next starts only after the reply is
        // sent, so QueryFrom still names the asker. A datagram other than the four bytes gets no
        // answer, and a failed receive is followed by the next.
        Discovery.async_receive_from(
            asio::buffer(Query), QueryFrom, [this](const asio::error_code& ec, std::size_t length) {
                if (ec == asio::error::operation_aborted)
                    return;
                static constexpr std::array<unsigned char, DiscoveryQueryBytes> query{0x00, 0x00,
                                                                                      0x00, 0xF6};
                if (!ec && length == DiscoveryQueryBytes &&
                    std::equal(query.begin(), query.end(), Query.begin(),
                               [](unsigned char a, char b) {
                                   return a == static_cast<unsigned char>(b);
                               })) {
                    asio::error_code ignored;
                    Discovery.send_to(asio::buffer(ShareDiscoveryReply(TcpPort)), QueryFrom, 0,
                                      ignored);
                }
                receiveQuery();
            });
    }

    // The meter side.

    void queueExchange(const std::string& request)
    {
        {
            std::lock_guard lock(QueueLock);
            // One queued exchange a request answers every client that waits
            // for it.
            for (const TJob& job : Queue)
                if (job.Request == request)
                    return;
            // Behind the owner's jobs, which go in at the front; runnable holds it back while
            // OwnerHolding is set. The null pointer marks a client's job.
            Queue.push_back({request, nullptr});
        }
        QueueChanged.notify_one();
    }

    // Blocks the caller until the meter thread has fulfilled the promise; what the exchange threw
    // comes out of get. It must not run on the meter thread, which would wait for itself.
    std::string ownerExchange(const std::string& request)
    {
        auto owner = std::make_shared<std::promise<std::string>>();
        std::future<std::string> reply = owner->get_future();
        {
            std::lock_guard lock(QueueLock);
            // Checked under the same lock as the push: a cancel or a stop either came first and is
            // seen here, or it finds the job queued or running.
            if (Stopped || OwnerCancelled)
                throw ECancelled();
            // A client's exchange of the same request that waits becomes the
            // owner's: its reply answers the clients too.
            std::erase_if(Queue, [&request](const TJob& job) {
                return !job.Owner && job.Request == request;
            });
            Queue.push_front({request, owner});
        }
        QueueChanged.notify_one();
        return reply.get();
    }

    // Does not wait for a client's exchange that is running. It keeps the queued ones from
    // starting between the owner's exchanges, so that a reading of several requests is not broken
    // up.
    void ownerBegin()
    {
        std::lock_guard lock(QueueLock);
        if (Stopped || OwnerCancelled)
            throw ECancelled();
        OwnerHolding = true;
    }

    void ownerEnd()
    {
        {
            std::lock_guard lock(QueueLock);
            OwnerHolding = false;
        }
        QueueChanged.notify_one();
    }

    // The next exchange may start: the owner's always (they come first), a
    // client's while the owner holds no reading.
    bool runnable() const { return !Queue.empty() && (!OwnerHolding || Queue.front().Owner); }

    // Ends the owner's part only: its queued jobs fail with ECancelled, while the clients' jobs
    // stay and may run again. OwnerCancelled stays set, so later owner calls throw until
    // ClearOwnerCancel.
    void cancelOwner()
    {
        bool running = false;
        {
            std::lock_guard lock(QueueLock);
            OwnerCancelled = true;
            OwnerHolding = false;
            running = OwnerRunning;
            for (TJob& job : Queue)
                if (job.Owner)
                    job.Owner->set_exception(std::make_exception_ptr(ECancelled()));
            std::erase_if(Queue, [](const TJob& job) { return job.Owner != nullptr; });
        }
        QueueChanged.notify_one();
        if (running && Options.Cancel)
            Options.Cancel();
    }

    // The only place that calls Options.Exchange, so the meter gets one request at a time. The
    // lock is not held meanwhile, as the I/O thread needs it to queue jobs.
    void meterLoop()
    {
        for (;;) {
            TJob job;
            {
                std::unique_lock lock(QueueLock);
                QueueChanged.wait(lock, [this] { return Stopped || runnable(); });
                if (Stopped)
                    return;
                job = std::move(Queue.front());
                Queue.pop_front();
                OwnerRunning = job.Owner != nullptr;
            }
            ++ExchangeCount;
            const std::string& request = job.Request;
            std::optional<std::string> reply;
            std::string failure;
            std::exception_ptr error;
            // An exception that left the thread would end the program. It is kept as text for the
            // log and for Ask, and whole for the owner.
            try {
                reply = Options.Exchange(request);
            } catch (const std::exception& caught) {
                failure = caught.what();
                error = std::current_exception();
            } catch (...) {
                failure = "An unknown error.";
                error = std::current_exception();
            }
            if (job.Owner) {
                {
                    std::lock_guard lock(QueueLock);
                    // Cleared before the promise is fulfilled, so that an owner that wakes does
                    // not find its finished exchange still marked as running.
                    OwnerRunning = false;
                }
                if (reply)
                    job.Owner->set_value(*reply);
                else
                    job.Owner->set_exception(error);
            }
            // The owner's results are posted too: their replies renew Answers and reach the
            // clients that wait for the same request.
            asio::post(Io, [this, request, reply, failure] { exchanged(request, reply, failure); });
        }
    }

    TMeterShareOptions Options;
    // Before the context, which may let the last clients go as it ends.
    std::size_t OpenClients = 0;
    bool AtLimit = false;
    std::vector<std::weak_ptr<TClient>> Clients;
    asio::io_context Io;
    tcp::acceptor Acceptor;
    udp::socket Discovery;
    udp::endpoint QueryFrom;
    // Longer than a query, so that a longer datagram is not cut to four bytes and taken for one.
    std::array<char, 64> Query{};
    int TcpPort = 0;
    int UdpPort = 0;

    // The I/O thread's own.
    std::map<std::string, TAnswer> Answers;
    std::map<std::string, TWaiting> Waiting;

    // An exchange to run: a client's, or the owner's, who waits for its end.
    struct TJob {
        std::string Request;
        std::shared_ptr<std::promise<std::string>> Owner;
    };

    std::mutex QueueLock;
    std::condition_variable QueueChanged;
    std::deque<TJob> Queue;
    bool Stopped = false;
    bool OwnerCancelled = false;
    bool OwnerRunning = false;
    bool OwnerHolding = false;
    // Counts exchanges begun, failed ones too; atomic because Exchanges reads it without
    // QueueLock.
    std::atomic<long long> ExchangeCount{0};

    std::thread MeterThread;
    std::thread IoThread;
};

TMeterShare::TMeterShare(TMeterShareOptions Options)
    : FImpl(std::make_unique<Impl>(std::move(Options)))
{
    FImpl->bind();
    FImpl->start();
}

TMeterShare::~TMeterShare()
{
    Stop();
}

int TMeterShare::Port() const
{
    return FImpl->TcpPort;
}

int TMeterShare::DiscoveryPort() const
{
    return FImpl->UdpPort;
}

// Stores a reply got elsewhere as if it had just been exchanged. It ends no wait: clients already
// in Waiting still get theirs from an exchange. The time is taken here and not in the handler, so
// that a late handler does not replace a newer answer.
void TMeterShare::Offer(const std::string& Request, const std::string& Reply)
{
    Impl& d = *FImpl;
    const auto at = Clock::now();
    const auto arrived = std::chrono::system_clock::now();
    asio::post(d.Io, [&d, Request, Reply, at, arrived] {
        auto& answer = d.Answers[Request];
        if (answer.At <= at)
            answer = {Reply, at, arrived};
    });
}

// Done may run on the I/O thread, on the caller's own when the share has stopped already, or on
// the thread that calls Stop. On the I/O thread a slow one holds up every client.
void TMeterShare::Ask(const std::string& Request, bool Fresh, TShareAskDone Done)
{
    Impl& d = *FImpl;
    {
        std::lock_guard lock(d.QueueLock);
        if (d.Stopped) {
            Done(std::nullopt, "The share stopped.");
            return;
        }
    }
    asio::post(d.Io, [&d, Request, Fresh, done = std::move(Done)]() mutable {
        const auto answer = d.Answers.find(Request);
        if (!Fresh && answer != d.Answers.end() &&
            Clock::now() - answer->second.At <= d.Options.MaxAge) {
            done(TShareAnswer{answer->second.Reply, answer->second.Arrived}, {});
            return;
        }
        // Fresh passes over the stored answer only: the caller still joins an exchange that others
        // wait for, even one that has begun.
        Impl::TWaiting& waiting = d.Waiting[Request];
        const bool first = waiting.empty();
        waiting.Asks.push_back(std::move(done));
        if (first)
            d.queueExchange(Request);
    });
}

long long TMeterShare::Exchanges() const
{
    return FImpl->ExchangeCount.load();
}

std::string TMeterShare::OwnerExchange(const std::string& Request)
{
    return FImpl->ownerExchange(Request);
}

void TMeterShare::OwnerBegin()
{
    FImpl->ownerBegin();
}

void TMeterShare::OwnerEnd()
{
    FImpl->ownerEnd();
}

void TMeterShare::CancelOwner()
{
    FImpl->cancelOwner();
}

void TMeterShare::ClearOwnerCancel()
{
    std::lock_guard lock(FImpl->QueueLock);
    FImpl->OwnerCancelled = false;
}

void TMeterShare::Stop()
{
    FImpl->stop();
}

// FBegun is set only once OwnerBegin has returned: if that throws, a later Disconnect has nothing
// to end.
void TShareOwnedMeter::Connect()
{
    if (FBegun)
        return;
    FShare.OwnerBegin();
    FBegun = true;
}

void TShareOwnedMeter::Disconnect()
{
    if (!FBegun)
        return;
    FBegun = false;
    FShare.OwnerEnd();
}

// Unless FKeepsLineEnds is set, all line ends at the end of the reply are cut off; those inside it
// stay.
std::string TShareOwnedMeter::stored(const std::string& Request)
{
    std::string reply = FShare.OwnerExchange(Request);
    if (!FKeepsLineEnds)
        while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r'))
            reply.pop_back();
    return reply;
}

// Cleared first, so that a failed exchange leaves no data or time of an earlier reading behind;
// the stamp comes only once the reply is there.
void TShareOwnedMeter::ReadUnitData()
{
    UnitData.clear();
    ClearTimestamp();
    UnitData = stored("rx");
    StampReading();
}

void TShareOwnedMeter::ReadUnitInfo()
{
    UnitInfo.clear();
    UnitInfo = stored("ix");
}

void TShareOwnedMeter::ReadCalibration()
{
    UnitCalibration.clear();
    UnitCalibration = stored("cx");
}

// Gives the reply as it came, line ends included, unlike stored.
std::string TShareOwnedMeter::ExchangeRaw(const std::string& Request)
{
    return FShare.OwnerExchange(Request);
}
