#pragma once

#include "astro/Site.h"
#include "output/MqttPublisher.h"
#include "output/MqttSettings.h"
#include "output/ReadingStore.h"
#include "output/StoreWriter.h"
#include "reading/MeterReader.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace CLI {
class App;
}

// The MQTT options of log and collect, as given.
struct TMqttArgs {
    std::optional<std::string> Url;
    std::optional<std::string> CaFile;
    std::optional<std::string> CredentialsFile;
    std::optional<std::string> TopicPrefix;
};

// Where log sends its readings besides its files: a readings store and an
// MQTT broker.
struct TStationOptions {
    std::optional<std::string> Db;
    std::optional<std::string> DbCa;
    std::optional<std::string> DbQueue;
    TMqttArgs Mqtt;
    std::optional<std::string> QueueFile;
    std::optional<std::string> QueueLimit;

    bool Any() const { return Db || Mqtt.Url; }
};

// Adds --mqtt, --mqtt-ca, --mqtt-credentials and --topic-prefix to a command;
// Publishing says for log, not for collect.
void AddMqttOptions(CLI::App& Command, TMqttArgs& Args, bool Publishing);
// Adds the above and --db, --db-ca, --db-queue, --mqtt-queue,
// --mqtt-queue-limit to log.
void AddStationOptions(CLI::App& Log, TStationOptions& Options);

// The broker, the credentials (from the file, or else from the environment)
// and the prefix of the arguments; throws EUsage for what makes no
// connection.
struct TMqttConnection {
    TMqttBroker Broker;
    std::string CaFile;
    TMqttCredentials Credentials;
    std::string TopicPrefix;
};
TMqttConnection ResolveMqtt(const TMqttArgs& Args);

// A file of the program's state: in the service's state folder
// ($STATE_DIRECTORY), or $XDG_STATE_HOME/lumivar, or ~/.local/state/lumivar.
// Empty when none is known.
std::string DefaultStateFile(const std::string& Name);
// Where the MQTT queue is kept unless --mqtt-queue says: "mqtt-queue.db" in
// the state folder.
std::string DefaultMqttQueueFile();
// Eight hexadecimal digits that stand for a store (its StoreIdentity) in the
// names of files and sessions; the same store gives the same ones in every
// run and on every machine.
std::string StoreTag(const std::string& Store);

// Opens the store named Db and starts writing into it through the queue
// QueueFile, or DefaultQueueName in the state folder, whose folder is made
// when missing. Lines go to standard error; with TellCount, also how many
// readings went in when it stops. Throws EReadingStore or EUsage.
std::unique_ptr<TStoreWriter> StartStoreWriter(const std::string& Db,
                                               const std::optional<std::string>& QueueFile,
                                               const std::string& DefaultQueueName,
                                               bool TellCount = false);

// "<UTC time> <message>" and a line feed, for standard error.
std::string NoticeLine(const std::string& Message);

// Makes sure the program may keep open the files and connections of Meters
// meters at once: raises its open-file limit as far as the system lets it
// when it is too low. Throws Exception when it stays too low.
void ReserveFilesForMeters(std::size_t Meters, bool Mqtt);

// The sink in front of the logger's outputs: each taken reading is handed to
// the store's writer (output/StoreWriter.h), which never makes it wait, and
// to the MQTT broker, then goes on to the log's own outputs, which
// also get every failure and end. Readings reach the log's outputs only when
// they write somewhere of their own (--csv, --jsonl, --skyglow), or when
// neither --db nor --mqtt is given, so that a station does not print every
// reading.
class TStationOutputs : public TReadingSink {
public:
    // Opens the store and starts the MQTT output; throws EReadingStore,
    // EMqtt or EUsage. Reports go to standard error, one line each. With a
    // Site, the published objects hold its Sun and Moon as read --json does.
    // With Nights, the broker also gets the nights' summaries
    // (output/NightOutputs.h) and their discovery configs.
    TStationOutputs(const TStationOptions& Options, bool LogWritesFiles,
                    std::optional<TGeoPosition> Site = std::nullopt, bool Nights = false);
    // Lets the readings under way reach the store and the broker, for a few
    // seconds at most, and says "offline" for the meters; what is left
    // waits in the queues.
    ~TStationOutputs() override;

    // The log's own outputs, which come after this one; before any reading.
    TReadingSink& Over(TReadingSink& LogOutputs);

    void ReadingTaken(const TReading& Reading) override;
    void ReadingFailed(const std::string& Meter, const std::string& Message) override;
    void ReadingEnded() override;

    // Nothing is stored or published after it; waits for the writes in
    // progress.
    void Close();

    // The MQTT output, for the nights' summaries and for its state (log
    // --http); nullptr without --mqtt. It lives as long as this object.
    TMqttPublisher* Publisher() const { return FPublisher.get(); }

private:
    TReadingSink* FNext = nullptr;
    const bool FForwardReadings;
    const std::optional<TGeoPosition> FSite;
    std::unique_ptr<TStoreWriter> FStore;
    std::unique_ptr<TMqttPublisher> FPublisher;
    std::mutex FLock;
    bool FClosed = false;
};
