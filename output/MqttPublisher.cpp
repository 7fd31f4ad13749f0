#include "output/MqttPublisher.h"

#include "output/MqttClient.h"
#include "output/MqttQueue.h"

#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Readings of one meter on their way at once: libmosquitto's own default, so
// that it never holds a message back on its side.
constexpr int Window = 20;
constexpr auto MiscEvery = std::chrono::seconds(1);

// One meter's connection to the broker.
struct TSession {
    enum class TState { Idle, Connecting, Online };

    mqtt::TDevice Device;
    mosquitto* Client = nullptr;
    TState State = TState::Idle;
    Clock::time_point NextAttempt{};
    Clock::time_point Started{};
    int Failures = 0;
    bool ConfigsDue = false;
    // The queue may hold entries of this meter not yet sent: looked at only
    // then, so that a hundred meters do not mean a hundred queries a turn.
    bool MayHaveMore = true;

    // The queue's entries on their way, by message id, and the last one sent.
    std::map<int, std::int64_t> InFlight;
    std::int64_t LastSent = 0;
    // The statuses and configs on their way.
    std::set<int> Others;

    // Set by libmosquitto's callbacks while it reads or writes.
    bool Answered = false;
    int AnswerCode = 0;
    bool Lost = false;
    std::vector<int> Acknowledged;
    // Why a read or write failed, when it said, and the library's last
    // error, which tells more of a failed TLS handshake.
    std::string LostReason;
    std::string LibraryError;
};

extern "C" void onConnect(mosquitto*, void* session, int code)
{
    auto* s = static_cast<TSession*>(session);
    s->Answered = true;
    s->AnswerCode = code;
}

extern "C" void onDisconnect(mosquitto*, void* session, int)
{
    static_cast<TSession*>(session)->Lost = true;
}

extern "C" void onPublish(mosquitto*, void* session, int mid)
{
    static_cast<TSession*>(session)->Acknowledged.push_back(mid);
}

extern "C" void onLog(mosquitto*, void* session, int level, const char* text)
{
    if ((level & MOSQ_LOG_ERR) != 0 && text != nullptr)
        static_cast<TSession*>(session)->LibraryError = text;
}

} // namespace

struct TMqttPublisher::Impl {
    Impl(TMqttOptions options, TLog log)
        : Options(std::move(options))
        , Log(std::move(log))
        , Queue(Options.QueueFile, Options.QueueLimit)
    {}

    void run();
    void say(const std::string& line);
    // Queues a message and wakes the thread; from any thread.
    void push(const mqtt::TDevice& device, const std::string& payload, TMqttQueue::TKind kind);

    // The thread's work.
    TSession& sessionFor(const mqtt::TDevice& device);
    void connect(TSession& s);
    Clock::time_point connectDue(Clock::time_point later);
    void cameOnline(TSession& s);
    void pump(TSession& s);
    void lose(TSession& s, const std::string& reason);
    void settle(TSession& s);
    void serve(int timeoutMs);
    void misc();
    void stopSessions(int waitMs);
    void noteProblem(const std::string& problem);
    void noteReachable();
    milliseconds retryDelay(int failures) const;

    const TMqttOptions Options;
    const TLog Log;
    std::mutex LogLock;
    TMqttQueue Queue;
    int Wake = -1;
    std::atomic<std::uint64_t> DroppedCount{0};
    std::atomic<std::size_t> OnlineCount{0};

    // Handed from the publishing threads to the publisher's.
    std::mutex Lock;
    std::vector<mqtt::TDevice> Arrived;
    bool StopRequested = false;
    int StopWaitMs = 0;

    // The publisher thread's own.
    std::map<std::string, std::unique_ptr<TSession>> Sessions;
    std::set<std::string> Refused; // serials beyond MaxMeters
    bool Down = false;
    std::set<std::string> Problems;
    Clock::time_point LastMisc{};

    std::thread Thread;
};

void TMqttPublisher::Impl::say(const std::string& line)
{
    if (!Log)
        return;
    std::lock_guard lock(LogLock);
    Log(line);
}

milliseconds TMqttPublisher::Impl::retryDelay(int failures) const
{
    long long delay = std::max(Options.RetryFirstMs, 1);
    for (int i = 1; i < failures && delay < Options.RetryLastMs; ++i)
        delay *= 2;
    return milliseconds(std::min<long long>(delay, std::max(Options.RetryLastMs, 1)));
}

void TMqttPublisher::Impl::noteProblem(const std::string& problem)
{
    // Each meter's connection meets the same trouble: each kind of it is
    // told once until the broker takes readings again.
    Down = true;
    if (!Problems.insert(problem).second)
        return;
    say("MQTT broker " + Options.Broker.Text() + " " + problem +
        ". Readings wait in the queue until it takes them; trying again.");
}

void TMqttPublisher::Impl::noteReachable()
{
    if (Down)
        say("MQTT broker " + Options.Broker.Text() +
            " takes readings again; those that waited go out now.");
    Down = false;
    Problems.clear();
}

TSession& TMqttPublisher::Impl::sessionFor(const mqtt::TDevice& device)
{
    auto& slot = Sessions[device.Serial];
    if (slot)
        slot->MayHaveMore = true;
    if (!slot) {
        slot = std::make_unique<TSession>();
        slot->Device = device;
        slot->NextAttempt = Clock::now();
    } else if (slot->Device.Model != device.Model || slot->Device.Protocol != device.Protocol ||
               slot->Device.Feature != device.Feature || slot->Device.Meter != device.Meter) {
        slot->Device = device;
        slot->ConfigsDue = slot->State == TSession::TState::Online;
    }
    return *slot;
}

void TMqttPublisher::Impl::connect(TSession& s)
{
    s.Client = mosquitto_new(nullptr, true, &s);
    if (s.Client == nullptr) {
        lose(s, "cannot be reached: " + mqtt::ProblemText(MOSQ_ERR_ERRNO));
        return;
    }
    const std::string status = mqtt::StatusTopic(Options.TopicPrefix, s.Device.Serial);
    const std::string problem =
        mqtt::SetUpClient(s.Client, Options.Broker, Options.CaFile, Options.Credentials);
    if (!problem.empty()) {
        lose(s, problem);
        return;
    }
    mosquitto_will_set(s.Client, status.c_str(), static_cast<int>(std::strlen(mqtt::Offline)),
                       mqtt::Offline, 1, true);
    int result = MOSQ_ERR_SUCCESS;
    mosquitto_max_inflight_messages_set(s.Client, Window);
    mosquitto_connect_callback_set(s.Client, onConnect);
    mosquitto_disconnect_callback_set(s.Client, onDisconnect);
    mosquitto_publish_callback_set(s.Client, onPublish);
    mosquitto_log_callback_set(s.Client, onLog);
    s.LibraryError.clear();

    s.Started = Clock::now();
    s.State = TSession::TState::Connecting;
    result = mosquitto_connect_async(s.Client, Options.Broker.Host.c_str(), Options.Broker.Port,
                                     Options.KeepAliveSeconds);
    if (result != MOSQ_ERR_SUCCESS)
        lose(s, "cannot be reached: " + mqtt::ProblemText(result));
}

// Tries every idle meter whose attempt is due; gives the earliest attempt
// still to come when it falls before later, else later.
Clock::time_point TMqttPublisher::Impl::connectDue(Clock::time_point later)
{
    const auto now = Clock::now();
    for (auto& [serial, session] : Sessions) {
        TSession& s = *session;
        if (s.State != TSession::TState::Idle)
            continue;
        if (s.NextAttempt <= now)
            connect(s);
        else
            later = std::min(later, s.NextAttempt);
    }
    return later;
}

void TMqttPublisher::Impl::cameOnline(TSession& s)
{
    s.State = TSession::TState::Online;
    s.Failures = 0;
    s.MayHaveMore = true;
    ++OnlineCount;
    noteReachable();
    const std::string status = mqtt::StatusTopic(Options.TopicPrefix, s.Device.Serial);
    int mid = 0;
    if (mosquitto_publish(s.Client, &mid, status.c_str(),
                          static_cast<int>(std::strlen(mqtt::Online)), mqtt::Online, 1,
                          true) == MOSQ_ERR_SUCCESS)
        s.Others.insert(mid);
    s.ConfigsDue = true;
}

void TMqttPublisher::Impl::pump(TSession& s)
{
    if (s.State != TSession::TState::Online)
        return;
    if (s.ConfigsDue) {
        s.ConfigsDue = false;
        for (const mqtt::TMessage& config :
             mqtt::DiscoveryConfigs(Options.TopicPrefix, s.Device, Options.Nights)) {
            int mid = 0;
            const int result = mosquitto_publish(s.Client, &mid, config.Topic.c_str(),
                                                 static_cast<int>(config.Payload.size()),
                                                 config.Payload.data(), 1, true);
            if (result != MOSQ_ERR_SUCCESS) {
                lose(s, "closed the connection: " + mqtt::ProblemText(result));
                return;
            }
            s.Others.insert(mid);
        }
    }
    const std::string topic = mqtt::ReadingTopic(Options.TopicPrefix, s.Device.Serial);
    const std::string nightTopic = mqtt::NightTopic(Options.TopicPrefix, s.Device.Serial);
    while (s.MayHaveMore && s.InFlight.size() < static_cast<std::size_t>(Window)) {
        const std::size_t room = Window - s.InFlight.size();
        std::vector<TMqttQueue::TEntry> entries;
        try {
            entries = Queue.Next(s.Device.Serial, s.LastSent, room);
        } catch (const EMqtt& error) {
            say(error.Message());
            return;
        }
        if (entries.size() < room)
            s.MayHaveMore = false;
        for (const TMqttQueue::TEntry& entry : entries) {
            int mid = 0;
            const bool night = entry.Kind == TMqttQueue::TKind::Night;
            const int result = mosquitto_publish(
                s.Client, &mid, night ? nightTopic.c_str() : topic.c_str(),
                static_cast<int>(entry.Payload.size()), entry.Payload.data(), 1, night);
            if (result != MOSQ_ERR_SUCCESS) {
                lose(s, "closed the connection: " + mqtt::ProblemText(result));
                return;
            }
            s.InFlight[mid] = entry.Id;
            s.LastSent = entry.Id;
        }
    }
}

void TMqttPublisher::Impl::lose(TSession& s, const std::string& reason)
{
    const std::string told =
        s.LibraryError.empty() ? reason : reason + " (" + mqtt::Clause(s.LibraryError) + ")";
    s.LibraryError.clear();
    if (s.Client != nullptr) {
        mosquitto_destroy(s.Client);
        s.Client = nullptr;
    }
    if (s.State == TSession::TState::Online)
        --OnlineCount;
    s.State = TSession::TState::Idle;
    s.InFlight.clear();
    s.Others.clear();
    s.LastSent = 0;
    s.Answered = false;
    s.Lost = false;
    s.LostReason.clear();
    s.Acknowledged.clear();
    Queue.Release(s.Device.Serial);
    ++s.Failures;
    s.NextAttempt = Clock::now() + retryDelay(s.Failures);
    noteProblem(told);
}

// What the callbacks of a read or write told.
void TMqttPublisher::Impl::settle(TSession& s)
{
    for (const int mid : s.Acknowledged) {
        const auto sent = s.InFlight.find(mid);
        if (sent != s.InFlight.end()) {
            try {
                Queue.Remove(sent->second);
            } catch (const EMqtt& error) {
                say(error.Message());
            }
            s.InFlight.erase(sent);
        } else {
            s.Others.erase(mid);
        }
    }
    s.Acknowledged.clear();
    if (s.Answered) {
        s.Answered = false;
        if (s.AnswerCode == 0) {
            cameOnline(s);
        } else {
            lose(s, "refused the connection (" +
                        mqtt::Clause(mosquitto_connack_string(s.AnswerCode)) +
                        "): check the user name and password");
            return;
        }
    }
    if (s.Lost) {
        const std::string reason = s.LostReason.empty() ? "the connection closed" : s.LostReason;
        lose(s, (s.State == TSession::TState::Online ? "closed the connection: "
                                                     : "cannot be reached: ") +
                    reason);
    }
}

void TMqttPublisher::Impl::serve(int timeoutMs)
{
    std::vector<pollfd> fds{{Wake, POLLIN, 0}};
    std::vector<TSession*> served;
    for (auto& [serial, session] : Sessions) {
        if (session->Client == nullptr)
            continue;
        const int fd = mosquitto_socket(session->Client);
        if (fd < 0)
            continue;
        short events = POLLIN;
        if (mosquitto_want_write(session->Client))
            events |= POLLOUT;
        fds.push_back({fd, events, 0});
        served.push_back(session.get());
    }
    if (::poll(fds.data(), fds.size(), timeoutMs) < 0)
        return;
    if ((fds[0].revents & POLLIN) != 0) {
        eventfd_t ignored = 0;
        eventfd_read(Wake, &ignored);
    }
    for (std::size_t i = 0; i < served.size(); ++i) {
        TSession& s = *served[i];
        const short events = fds[i + 1].revents;
        int result = MOSQ_ERR_SUCCESS;
        if ((events & (POLLIN | POLLERR | POLLHUP)) != 0)
            result = mosquitto_loop_read(s.Client, 1);
        if (result == MOSQ_ERR_SUCCESS && (events & POLLOUT) != 0)
            result = mosquitto_loop_write(s.Client, 1);
        if (result != MOSQ_ERR_SUCCESS) {
            s.LostReason = mqtt::ProblemText(result);
            s.Lost = true;
        }
        settle(s);
    }
}

void TMqttPublisher::Impl::misc()
{
    const auto now = Clock::now();
    if (now - LastMisc < MiscEvery)
        return;
    LastMisc = now;
    for (auto& [serial, session] : Sessions) {
        TSession& s = *session;
        if (s.Client == nullptr)
            continue;
        if (s.State == TSession::TState::Connecting &&
            now - s.Started > milliseconds(Options.ConnectTimeoutMs)) {
            lose(s,
                 "did not answer within " + std::to_string(Options.ConnectTimeoutMs / 1000) + " s");
            continue;
        }
        const int result = mosquitto_loop_misc(s.Client);
        if (result != MOSQ_ERR_SUCCESS && s.State != TSession::TState::Connecting)
            s.Lost = true;
        settle(s);
    }
}

void TMqttPublisher::Impl::stopSessions(int waitMs)
{
    // Within the wait, a connection still being made may yet come up (a TLS
    // handshake takes its time): its readings go out too, and each meter
    // online says "offline" once.
    std::set<const TSession*> told;
    const auto deadline = Clock::now() + milliseconds(std::max(waitMs, 0));
    // A meter whose first reading came with the stop, or whose next attempt
    // is due, is tried now: a run of a single reading still delivers it, or
    // says why it could not. A meter that waits out a failed attempt is not.
    connectDue(deadline);
    for (;;) {
        for (auto& [serial, session] : Sessions) {
            TSession& s = *session;
            pump(s);
            if (s.State != TSession::TState::Online || !told.insert(&s).second)
                continue;
            const std::string status = mqtt::StatusTopic(Options.TopicPrefix, s.Device.Serial);
            int mid = 0;
            if (mosquitto_publish(s.Client, &mid, status.c_str(),
                                  static_cast<int>(std::strlen(mqtt::Offline)), mqtt::Offline, 1,
                                  true) == MOSQ_ERR_SUCCESS)
                s.Others.insert(mid);
        }
        const bool waiting = std::any_of(Sessions.begin(), Sessions.end(), [](const auto& entry) {
            const TSession& s = *entry.second;
            if (s.State == TSession::TState::Connecting)
                return true;
            return s.State == TSession::TState::Online &&
                   (!s.InFlight.empty() || !s.Others.empty() || s.MayHaveMore);
        });
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (!waiting || left.count() <= 0)
            break;
        serve(static_cast<int>(std::min<long long>(left.count(), 100)));
        misc();
    }
    for (auto& [serial, session] : Sessions) {
        TSession& s = *session;
        if (s.Client == nullptr)
            continue;
        if (s.State == TSession::TState::Online) {
            // A clean end: the broker keeps the Last Will to itself.
            mosquitto_disconnect(s.Client);
            mosquitto_loop_write(s.Client, 1);
            --OnlineCount;
        }
        mosquitto_destroy(s.Client);
        s.Client = nullptr;
        s.State = TSession::TState::Idle;
    }
}

void TMqttPublisher::Impl::run()
{
    // A broker that goes away makes a write fail with EPIPE, and the
    // connection is taken as lost.
    mqtt::BlockSignalsOnThisThread();

    try {
        std::map<std::string, mqtt::TDevice> known;
        for (const mqtt::TDevice& device : Queue.Devices())
            known[device.Serial] = device;
        for (const std::string& serial : Queue.Serials()) {
            const auto device = known.find(serial);
            sessionFor(device != known.end() ? device->second
                                             : mqtt::TDevice{serial, {}, {}, {}, {}});
        }
    } catch (const EMqtt& error) {
        say(error.Message());
    }

    for (;;) {
        std::vector<mqtt::TDevice> arrived;
        int stopWaitMs = 0;
        bool stop = false;
        {
            std::lock_guard lock(Lock);
            arrived.swap(Arrived);
            stop = StopRequested;
            stopWaitMs = StopWaitMs;
        }
        for (const mqtt::TDevice& device : arrived) {
            if (Sessions.count(device.Serial) == 0 && Sessions.size() >= Options.MaxMeters) {
                if (Refused.insert(device.Serial).second)
                    say("MQTT: more than " + std::to_string(Options.MaxMeters) +
                        " meters; the readings of meter " + mqtt::TopicSerial(device.Serial) +
                        " stay in the queue.");
                continue;
            }
            sessionFor(device);
        }
        if (stop) {
            stopSessions(stopWaitMs);
            return;
        }

        const auto nextDue = connectDue(Clock::now() + MiscEvery);
        for (auto& [serial, session] : Sessions)
            pump(*session);
        const auto wait = std::chrono::duration_cast<milliseconds>(nextDue - Clock::now());
        serve(static_cast<int>(std::clamp<long long>(wait.count(), 0, 1000)));
        misc();
    }
}

TMqttPublisher::TMqttPublisher(TMqttOptions Options, TLog Log)
{
    mqtt::CheckTopicPrefix(Options.TopicPrefix);
    mqtt::InitLibrary();
    FImpl = std::make_unique<Impl>(std::move(Options), std::move(Log));
    FImpl->Wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (FImpl->Wake < 0)
        throw EMqtt("Cannot start the MQTT output: " +
                    std::error_code(errno, std::system_category()).message());
    FImpl->Thread = std::thread([impl = FImpl.get()] { impl->run(); });
}

TMqttPublisher::~TMqttPublisher()
{
    Stop();
    ::close(FImpl->Wake);
}

void TMqttPublisher::Publish(const TReading& Reading, const std::string& Payload)
{
    if (Reading.Stage != TReadingStage::Complete)
        throw EMqtt("Only a reading that was taken can be published.");
    FImpl->push(mqtt::DeviceOf(Reading), Payload, TMqttQueue::TKind::Reading);
}

void TMqttPublisher::PublishNight(const mqtt::TDevice& Device, const std::string& Payload)
{
    FImpl->push(Device, Payload, TMqttQueue::TKind::Night);
}

void TMqttPublisher::Impl::push(const mqtt::TDevice& device, const std::string& payload,
                                TMqttQueue::TKind kind)
{
    const auto dropped = Queue.Push(device, payload, kind);
    for (const TMqttQueue::TEntry& entry : dropped) {
        const auto count = ++DroppedCount;
        say("MQTT queue full (" + std::to_string(Queue.Limit()) +
            " readings): the oldest waiting reading, of meter " + mqtt::TopicSerial(entry.Serial) +
            ", was dropped; " + std::to_string(count) + " dropped so far.");
    }
    {
        std::lock_guard lock(Lock);
        Arrived.push_back(device);
    }
    eventfd_write(Wake, 1);
}

void TMqttPublisher::Stop(int WaitMs)
{
    Impl& d = *FImpl;
    {
        std::lock_guard lock(d.Lock);
        if (d.StopRequested)
            return;
        d.StopRequested = true;
        d.StopWaitMs = WaitMs;
    }
    eventfd_write(d.Wake, 1);
    d.Thread.join();
}

std::size_t TMqttPublisher::Waiting() const
{
    return FImpl->Queue.Size();
}

std::uint64_t TMqttPublisher::Dropped() const
{
    return FImpl->DroppedCount;
}

std::size_t TMqttPublisher::Online() const
{
    return FImpl->OnlineCount;
}
