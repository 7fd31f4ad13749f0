#include "tests/support/MqttBroker.h"

#include "tests/support/Loopback.h"
#include "tests/support/Programs.h"

#include <asio.hpp>
#include <mosquitto.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

bool accepts(unsigned short port)
{
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    asio::error_code error;
    socket.connect({asio::ip::address_v4::loopback(), port}, error);
    return !error;
}

} // namespace

TestBroker::TestBroker()
    : TestBroker(Options{})
{}

TestBroker::TestBroker(Options options)
    : Settings(std::move(options))
{
    if (Settings.Tls) {
        makeCertificates(Dir.path().string(), "ca", true);
        makeCertificates(Dir.path().string(), "other", false);
    }
    // The broker may be stopped and started again: its port lies outside the
    // system's range for port 0, so that no other test's socket takes it in
    // between. Should another broker pick the same one first, the broker
    // does not come up and another port is tried.
    for (int attempt = 0;; ++attempt) {
        Port = reservedTcpPort();
        try {
            start();
            return;
        } catch (const std::runtime_error&) {
            if (attempt == 4)
                throw;
        }
    }
}

TestBroker::~TestBroker()
{
    if (Pid > 0) {
        ::kill(Pid, SIGKILL);
        ::waitpid(Pid, nullptr, 0);
    }
}

std::string TestBroker::url() const
{
    return Settings.Tls ? "mqtts://localhost:" + std::to_string(Port)
                        : "mqtt://127.0.0.1:" + std::to_string(Port);
}

std::string TestBroker::caFile() const
{
    return Dir.file("ca.crt");
}

std::string TestBroker::otherCaFile() const
{
    return Dir.file("other.crt");
}

void TestBroker::setUsers(const std::map<std::string, std::string>& users)
{
    Settings.Users = users;
}

std::string TestBroker::log() const
{
    return readWholeFile(Dir.file("broker.log"));
}

void TestBroker::writeConfig()
{
    std::string config;
    // Run as root, the broker would become another user who cannot read
    // this folder.
    if (::geteuid() == 0)
        config += "user root\n";
    // Over TLS it is reached by the name its certificate holds, localhost,
    // which Debian's /etc/hosts gives as ::1 before 127.0.0.1, and a client
    // tries only the first address: it listens on every address of the name.
    // The port lies outside the range the system hands out, on ::1 as well.
    config += "listener " + std::to_string(Port) + (Settings.Tls ? " localhost\n" : " 127.0.0.1\n");
    if (Settings.Tls)
        config +=
            "certfile " + Dir.file("server.crt") + "\nkeyfile " + Dir.file("server.key") + "\n";
    if (Settings.Users.empty()) {
        config += "allow_anonymous true\n";
    } else {
        std::string users;
        for (const auto& [name, password] : Settings.Users)
            users += name + ":" + password + "\n";
        writeWholeFile(Dir.file("passwords"), users);
        ::chmod(Dir.file("passwords").c_str(), 0600);
        if (runToFile({findProgram("mosquitto_passwd", "mosquitto"), "-U", Dir.file("passwords")},
                      Dir.file("broker.log")) != 0)
            throw std::runtime_error("mosquitto_passwd failed");
        config += "allow_anonymous false\npassword_file " + Dir.file("passwords") + "\n";
    }
    if (Settings.Persistence)
        config += "persistence true\npersistence_location " + Dir.path().string() + "/\n";
    config += Settings.Extra;
    config += Settings.Quiet ? "log_dest stderr\nlog_type error\nlog_type warning\nlog_type "
                               "notice\nlog_type information\n"
                             : "log_dest stderr\nlog_type all\nconnection_messages true\n";
    writeWholeFile(Dir.file("mosquitto.conf"), config);
}

void TestBroker::start()
{
    writeConfig();
    const std::string program = findProgram("mosquitto", "mosquitto");
    const std::string log = Dir.file("broker.log");
    const std::size_t logLength = this->log().size();
    Pid = spawnToFile({program, "-c", Dir.file("mosquitto.conf")}, log);
    // Up once it says so after opening its listener, and takes a connection.
    const std::string running = "running";
    const std::size_t before = logLength;
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < end) {
        int status = 0;
        if (::waitpid(Pid, &status, WNOHANG) == Pid) {
            Pid = -1;
            throw std::runtime_error("mosquitto ended at once: " + this->log());
        }
        if (this->log().find(running, before) != std::string::npos && accepts(Port))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("mosquitto does not accept connections");
}

void TestBroker::stop()
{
    if (Pid <= 0)
        return;
    ::kill(Pid, SIGTERM);
    ::waitpid(Pid, nullptr, 0);
    Pid = -1;
}

TestSubscriber::TestSubscriber(const TestBroker& broker, std::vector<std::string> topics)
    : TestSubscriber(broker, std::move(topics), Options{})
{}

TestSubscriber::TestSubscriber(const TestBroker& broker, std::vector<std::string> topics,
                               Options options)
    : Topics(std::move(topics))
{
    mosquitto_lib_init();
    const bool persistent = !options.PersistentId.empty();
    Client = mosquitto_new(persistent ? options.PersistentId.c_str() : nullptr, !persistent, this);
    if (!options.Username.empty())
        mosquitto_username_pw_set(Client, options.Username.c_str(), options.Password.c_str());
    if (broker.url().rfind("mqtts", 0) == 0)
        mosquitto_tls_set(Client, broker.caFile().c_str(), nullptr, nullptr, nullptr, nullptr);
    mosquitto_connect_callback_set(Client, onConnect);
    mosquitto_subscribe_callback_set(Client, onSubscribe);
    mosquitto_message_callback_set(Client, onMessage);
    mosquitto_reconnect_delay_set(Client, 1, 1, false);
    const bool tls = broker.url().rfind("mqtts", 0) == 0;
    mosquitto_connect_async(Client, tls ? "localhost" : "127.0.0.1", broker.port(), 60);
    mosquitto_loop_start(Client);
}

TestSubscriber::~TestSubscriber()
{
    // The loop's thread ends by itself once the disconnection is through;
    // cancelling it could leave the library's mutexes locked.
    mosquitto_disconnect(Client);
    mosquitto_loop_stop(Client, false);
    mosquitto_destroy(Client);
}

void TestSubscriber::onConnect(mosquitto* client, void* self, int code)
{
    if (code != 0)
        return;
    for (const std::string& topic : static_cast<TestSubscriber*>(self)->Topics)
        mosquitto_subscribe(client, nullptr, topic.c_str(), 1);
}

void TestSubscriber::onSubscribe(mosquitto*, void* self, int, int, const int*)
{
    auto* subscriber = static_cast<TestSubscriber*>(self);
    {
        std::lock_guard lock(subscriber->Lock);
        ++subscriber->Subscriptions;
    }
    subscriber->Changed.notify_all();
}

void TestSubscriber::onMessage(mosquitto*, void* self, const mosquitto_message* message)
{
    auto* subscriber = static_cast<TestSubscriber*>(self);
    {
        std::lock_guard lock(subscriber->Lock);
        subscriber->Received.push_back({message->topic,
                                        std::string(static_cast<const char*>(message->payload),
                                                    static_cast<std::size_t>(message->payloadlen)),
                                        message->retain, message->qos});
    }
    subscriber->Changed.notify_all();
}

bool TestSubscriber::waitSubscribed()
{
    std::unique_lock lock(Lock);
    return Changed.wait_for(lock, std::chrono::seconds(60),
                            [this] { return Subscriptions >= static_cast<int>(Topics.size()); });
}

bool TestSubscriber::waitFor(const std::function<bool(const std::vector<Message>&)>& condition,
                             std::chrono::seconds limit)
{
    std::unique_lock lock(Lock);
    return Changed.wait_for(lock, limit, [&] { return condition(Received); });
}

std::vector<TestSubscriber::Message> TestSubscriber::messages() const
{
    std::lock_guard lock(Lock);
    return Received;
}

std::vector<TestSubscriber::Message> TestSubscriber::on(const std::string& topic) const
{
    std::lock_guard lock(Lock);
    std::vector<Message> found;
    for (const Message& message : Received)
        if (message.Topic == topic)
            found.push_back(message);
    return found;
}
