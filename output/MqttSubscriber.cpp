#include "output/MqttSubscriber.h"

#include "output/MqttClient.h"
#include "output/MqttTopics.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a turn of the loop waits on the socket: also how soon a stop is
// seen.
constexpr int TurnMs = 200;
// How long a stop waits for the broker to confirm that a share group's
// subscriptions are taken back.
constexpr int UnsubscribeMs = 3000;

} // namespace

struct TMqttSubscriber::Impl {
    enum class TState { Idle, Connecting, Subscribing, Subscribed };

    Impl(TMqttSubscriberOptions options, TMessage onMessage, TLog log)
        : Options(std::move(options))
        , OnMessage(std::move(onMessage))
        , Log(std::move(log))
        , Shared(!Options.ShareGroup.empty())
    {
        for (const std::string& topic : Options.Topics)
            Subscriptions.push_back(Shared ? mqtt::SharedFilter(Options.ShareGroup, topic) : topic);
    }

    void run();
    void connect();
    void leaveShare();
    void lose(const std::string& reason);
    void settle();
    milliseconds retryDelay() const;
    milliseconds stablePeriod() const { return milliseconds(std::max(Options.RetryLastMs, 1000)); }
    void noteProblem(const std::string& problem);
    std::string closedSession() const;
    void say(const std::string& line)
    {
        if (Log)
            Log(line);
    }

    static void onConnect(mosquitto*, void* self, int code)
    {
        auto* d = static_cast<Impl*>(self);
        d->Answered = true;
        d->AnswerCode = code;
    }
    static void onSubscribe(mosquitto*, void* self, int, int count, const int* granted)
    {
        auto* d = static_cast<Impl*>(self);
        ++d->Granted;
        for (int i = 0; i < count; ++i)
            if (granted[i] > 2)
                d->Denied = true;
    }
    static void onUnsubscribe(mosquitto*, void* self, int) { ++static_cast<Impl*>(self)->Released; }
    static void onDisconnect(mosquitto*, void* self, int) { static_cast<Impl*>(self)->Lost = true; }
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message)
    {
        auto* d = static_cast<Impl*>(self);
        if (message == nullptr || message->topic == nullptr)
            return;
        // The library hands the payload over whole; it is lent, never copied
        // here, so that its size can be checked before anything else is done
        // with it.
        const std::string_view payload(
            message->payload != nullptr ? static_cast<const char*>(message->payload) : "",
            static_cast<std::size_t>(std::max(message->payloadlen, 0)));
        try {
            d->OnMessage(message->topic, payload);
        } catch (...) {
            // The consumer's own failure is its to report; the subscription
            // goes on.
        }
    }
    static void onLog(mosquitto*, void* self, int level, const char* text)
    {
        if ((level & MOSQ_LOG_ERR) != 0 && text != nullptr)
            static_cast<Impl*>(self)->LibraryError = text;
    }

    const TMqttSubscriberOptions Options;
    const TMessage OnMessage;
    const TLog Log;
    // MQTT 5 and the group's shared filters, or MQTT 3.1.1 and the filters.
    const bool Shared;
    std::vector<std::string> Subscriptions;

    std::mutex Lock;
    std::condition_variable Changed;
    bool StopRequested = false;
    std::atomic<bool> SubscribedNow{false};

    // The thread's own.
    mosquitto* Client = nullptr;
    TState State = TState::Idle;
    Clock::time_point Started{};
    Clock::time_point NextAttempt{};
    int Failures = 0;
    bool Down = false;
    std::set<std::string> Problems;
    Clock::time_point SubscribedAt{};
    bool Answered = false;
    int AnswerCode = 0;
    int Granted = 0;
    int Released = 0;
    bool Denied = false;
    bool EverSubscribed = false;
    bool Lost = false;
    std::string LibraryError;

    std::thread Thread;
};

milliseconds TMqttSubscriber::Impl::retryDelay() const
{
    long long delay = std::max(Options.RetryFirstMs, 1);
    for (int i = 1; i < Failures && delay < Options.RetryLastMs; ++i)
        delay *= 2;
    return milliseconds(std::min<long long>(delay, std::max(Options.RetryLastMs, 1)));
}

// The broker closing a session that was in place. MQTT 3.1.1 gives no
// reason; when it comes soon after each connection, the likely one is another
// client under the same client ID, which the broker lets take the session.
std::string TMqttSubscriber::Impl::closedSession() const
{
    if (Clock::now() - SubscribedAt >= stablePeriod())
        return "closed the connection";
    return "closed the connection soon after it was made: another client took this session, "
           "or the broker ends it (each collector needs a client ID of its own)";
}

void TMqttSubscriber::Impl::noteProblem(const std::string& problem)
{
    Down = true;
    if (!Problems.insert(problem).second)
        return;
    say("MQTT broker " + Options.Broker.Text() + " " + problem + "; trying again.");
}

void TMqttSubscriber::Impl::connect()
{
    const bool keepSession = !Options.ClientId.empty();
    Client = mosquitto_new(keepSession ? Options.ClientId.c_str() : nullptr, !keepSession, this);
    if (Client == nullptr) {
        lose("cannot be reached: " + mqtt::ProblemText(MOSQ_ERR_ERRNO));
        return;
    }
    const std::string problem =
        mqtt::SetUpClient(Client, Options.Broker, Options.CaFile, Options.Credentials);
    if (!problem.empty()) {
        lose(problem);
        return;
    }
    if (Shared)
        mosquitto_int_option(Client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_connect_callback_set(Client, onConnect);
    mosquitto_subscribe_callback_set(Client, onSubscribe);
    mosquitto_unsubscribe_callback_set(Client, onUnsubscribe);
    mosquitto_disconnect_callback_set(Client, onDisconnect);
    mosquitto_message_callback_set(Client, onMessage);
    mosquitto_log_callback_set(Client, onLog);
    LibraryError.clear();
    Started = Clock::now();
    State = TState::Connecting;
    int result = MOSQ_ERR_SUCCESS;
    if (Shared) {
        // MQTT 5 ends a session with its connection unless the CONNECT says
        // otherwise; only the call that waits for the TCP connection takes
        // the CONNECT's properties.
        mosquitto_property* properties = nullptr;
        if (keepSession)
            mosquitto_property_add_int32(&properties, MQTT_PROP_SESSION_EXPIRY_INTERVAL,
                                         UINT32_MAX);
        result = mosquitto_connect_bind_v5(Client, Options.Broker.Host.c_str(), Options.Broker.Port,
                                           Options.KeepAliveSeconds, nullptr, properties);
        mosquitto_property_free_all(&properties);
    } else {
        result = mosquitto_connect_async(Client, Options.Broker.Host.c_str(), Options.Broker.Port,
                                         Options.KeepAliveSeconds);
    }
    if (result != MOSQ_ERR_SUCCESS)
        lose("cannot be reached: " + mqtt::ProblemText(result));
}

void TMqttSubscriber::Impl::lose(const std::string& reason)
{
    const std::string told =
        LibraryError.empty() ? reason : reason + " (" + mqtt::Clause(LibraryError) + ")";
    LibraryError.clear();
    if (Client != nullptr) {
        mosquitto_destroy(Client);
        Client = nullptr;
    }
    // A subscription that lasted gives the next attempt a fresh start; one
    // that the broker ended soon after (another client taking the session,
    // a broker that throws the client off) waits longer each time, as any
    // other failure does.
    if (State == TState::Subscribed && Clock::now() - SubscribedAt >= stablePeriod())
        Failures = 0;
    State = TState::Idle;
    SubscribedNow = false;
    Answered = false;
    Lost = false;
    Granted = 0;
    Released = 0;
    Denied = false;
    ++Failures;
    NextAttempt = Clock::now() + retryDelay();
    noteProblem(told);
}

// What the callbacks of a turn of the loop told.
void TMqttSubscriber::Impl::settle()
{
    if (Answered) {
        Answered = false;
        if (AnswerCode != 0) {
            const char* reason =
                Shared ? mosquitto_reason_string(AnswerCode) : mosquitto_connack_string(AnswerCode);
            lose("refused the connection (" + mqtt::Clause(reason) +
                 "): check the user name and password");
            return;
        }
        State = TState::Subscribing;
        for (const std::string& topic : Subscriptions) {
            const int result = mosquitto_subscribe(Client, nullptr, topic.c_str(), 1);
            if (result != MOSQ_ERR_SUCCESS) {
                lose("closed the connection: " + mqtt::ProblemText(result));
                return;
            }
        }
    }
    if (State == TState::Subscribing && Granted >= static_cast<int>(Subscriptions.size())) {
        State = TState::Subscribed;
        SubscribedAt = Clock::now();
        SubscribedNow = true;
        std::string topics;
        for (const std::string& topic : Subscriptions)
            topics += (topics.empty() ? "" : ", ") + topic;
        if (Denied)
            say("MQTT broker " + Options.Broker.Text() + " refused the subscription to " + topics +
                ": check what the user may read.");
        else if (!EverSubscribed)
            say("MQTT broker " + Options.Broker.Text() + ": subscribed to " + topics + ".");
        else if (Down)
            say("MQTT broker " + Options.Broker.Text() + " is back.");
        EverSubscribed = true;
        Down = false;
        Problems.clear();
    }
    if (Lost)
        lose(State == TState::Connecting   ? "cannot be reached: the connection closed"
             : State == TState::Subscribed ? closedSession()
                                           : "closed the connection");
}

void TMqttSubscriber::Impl::run()
{
    mqtt::BlockSignalsOnThisThread();
    for (;;) {
        {
            std::unique_lock lock(Lock);
            if (State == TState::Idle && !StopRequested)
                Changed.wait_until(lock, NextAttempt, [this] { return StopRequested; });
            if (StopRequested)
                break;
        }
        if (State == TState::Idle) {
            connect();
            continue;
        }
        if (State == TState::Connecting &&
            Clock::now() - Started > milliseconds(Options.ConnectTimeoutMs)) {
            lose("did not answer within " + std::to_string(Options.ConnectTimeoutMs / 1000) + " s");
            continue;
        }
        const int result = mosquitto_loop(Client, TurnMs, 1);
        if (result != MOSQ_ERR_SUCCESS && !Lost && !Answered) {
            const std::string problem = mqtt::ProblemText(result);
            lose(State == TState::Connecting ? "cannot be reached: " + problem
                 : State == TState::Subscribed && result == MOSQ_ERR_CONN_LOST
                     ? closedSession()
                     : "closed the connection: " + problem);
            continue;
        }
        settle();
    }
    if (Client != nullptr) {
        if (Shared && State == TState::Subscribed)
            leaveShare();
        if (State != TState::Idle) {
            mosquitto_disconnect(Client);
            mosquitto_loop(Client, 0, 1);
        }
        mosquitto_destroy(Client);
        Client = nullptr;
    }
    SubscribedNow = false;
}

// The broker hands a share group's messages to the subscriptions it holds,
// also of a session that is away: taken back, they go to the others. What
// it sent before it confirmed is handed on meanwhile.
void TMqttSubscriber::Impl::leaveShare()
{
    for (const std::string& topic : Subscriptions)
        if (mosquitto_unsubscribe(Client, nullptr, topic.c_str()) != MOSQ_ERR_SUCCESS)
            return;
    const auto end = Clock::now() + milliseconds(UnsubscribeMs);
    while (Released < static_cast<int>(Subscriptions.size()) && !Lost && Clock::now() < end)
        if (mosquitto_loop(Client, TurnMs, 1) != MOSQ_ERR_SUCCESS)
            return;
}

TMqttSubscriber::TMqttSubscriber(TMqttSubscriberOptions Options, TMessage OnMessage, TLog Log)
{
    for (const std::string& topic : Options.Topics)
        if (mosquitto_sub_topic_check(topic.c_str()) != MOSQ_ERR_SUCCESS)
            throw EMqtt("'" + topic + "' is not an MQTT topic filter.");
    if (!Options.ShareGroup.empty())
        mqtt::CheckShareGroup(Options.ShareGroup);
    mqtt::InitLibrary();
    FImpl = std::make_unique<Impl>(std::move(Options), std::move(OnMessage), std::move(Log));
    FImpl->NextAttempt = Clock::now();
    try {
        FImpl->Thread = std::thread([impl = FImpl.get()] { impl->run(); });
    } catch (const std::system_error& error) {
        throw EMqtt("Cannot start the MQTT subscription: " + std::string(error.what()));
    }
}

TMqttSubscriber::~TMqttSubscriber()
{
    Stop();
}

void TMqttSubscriber::Stop()
{
    {
        std::lock_guard lock(FImpl->Lock);
        if (FImpl->StopRequested && !FImpl->Thread.joinable())
            return;
        FImpl->StopRequested = true;
    }
    FImpl->Changed.notify_all();
    if (FImpl->Thread.joinable())
        FImpl->Thread.join();
}

bool TMqttSubscriber::Subscribed() const
{
    return FImpl->SubscribedNow;
}
