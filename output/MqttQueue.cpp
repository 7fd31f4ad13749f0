#include "output/MqttQueue.h"

#include "output/MqttSettings.h"
#include "output/Sqlite.h"
#include "platform/LockedFile.h"

#include <algorithm>
#include <map>

namespace {

// "LUMQ": a queue of this program's, in its first layout.
constexpr std::int64_t MqttQueueApplicationId = 0x4C554D51;
constexpr std::int64_t MqttQueueLayoutVersion = 2;

const char* const MqttQueueLayout = R"sql(
CREATE TABLE queue (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    serial TEXT NOT NULL,
    payload TEXT NOT NULL,
    kind TEXT NOT NULL DEFAULT 'reading'
);
CREATE INDEX queue_serial ON queue (serial, id);
CREATE TABLE devices (
    serial TEXT PRIMARY KEY,
    model TEXT NOT NULL,
    protocol TEXT NOT NULL,
    feature TEXT NOT NULL,
    meter TEXT NOT NULL
);
)sql";

// Layout 1 held readings only; what waits in it goes out as before.
const char* const KindUpgrade =
    "ALTER TABLE queue ADD COLUMN kind TEXT NOT NULL DEFAULT 'reading';";

const char* kindText(TMqttQueue::TKind kind)
{
    return kind == TMqttQueue::TKind::Night ? "night" : "reading";
}

TMqttQueue::TKind kindOf(const std::string& text)
{
    return text == "night" ? TMqttQueue::TKind::Night : TMqttQueue::TKind::Reading;
}

bool sameDevice(const mqtt::TDevice& a, const mqtt::TDevice& b)
{
    return a.Serial == b.Serial && a.Model == b.Model && a.Protocol == b.Protocol &&
           a.Feature == b.Feature && a.Meter == b.Meter;
}

} // namespace

struct TMqttQueue::Impl {
    explicit Impl(const std::string& fileName)
        : Lock(fileName, "the MQTT queue", "each run that publishes needs a queue of its own.")
        , Database(fileName, "the MQTT queue")
    {
        Database.Adopt(MqttQueueApplicationId, MqttQueueLayoutVersion, MqttQueueLayout,
                       {KindUpgrade});
        Database.Execute("PRAGMA journal_mode = WAL");
        Database.Execute("PRAGMA synchronous = NORMAL");
        Insert = std::make_unique<TSqliteStatement>(
            Database, "INSERT INTO queue (serial, payload, kind) VALUES (?, ?, ?)");
        Delete = std::make_unique<TSqliteStatement>(Database, "DELETE FROM queue WHERE id = ?");
        Select = std::make_unique<TSqliteStatement>(
            Database,
            "SELECT id, payload, kind FROM queue WHERE serial = ? AND id > ? ORDER BY id LIMIT ?");
        Oldest = std::make_unique<TSqliteStatement>(
            Database, "SELECT id, serial, payload, kind FROM queue ORDER BY id LIMIT ?");
        SaveDevice = std::make_unique<TSqliteStatement>(
            Database, "INSERT OR REPLACE INTO devices (serial, model, protocol, feature, meter) "
                      "VALUES (?, ?, ?, ?, ?)");
        Size = static_cast<std::size_t>(std::stoll(Database.Text("SELECT count(*) FROM queue")));
        TSqliteStatement devices(Database,
                                 "SELECT serial, model, protocol, feature, meter FROM devices");
        while (devices.Step())
            Devices[devices.Text(0)] = {devices.Text(0), devices.Text(1), devices.Text(2),
                                        devices.Text(3), devices.Text(4)};
    }

    // First, so that it goes last: closing its descriptor would drop the
    // database's own locks on the file while the database is open.
    TLockedFile Lock;
    TSqliteDatabase Database;
    std::unique_ptr<TSqliteStatement> Insert, Delete, Select, Oldest, SaveDevice;
    std::size_t Size = 0;
    std::set<std::int64_t> Sending;
    std::map<std::int64_t, std::string> SendingSerial;
    std::map<std::string, mqtt::TDevice> Devices;
};

TMqttQueue::TMqttQueue(const std::string& FileName, std::size_t Limit)
    : FLimit(std::max<std::size_t>(Limit, 1))
{
    try {
        FImpl = std::make_unique<Impl>(FileName);
    } catch (const EMqtt&) {
        throw;
    } catch (const Exception& error) {
        throw EMqtt(error.Message());
    }
}

TMqttQueue::~TMqttQueue() = default;

std::vector<TMqttQueue::TEntry> TMqttQueue::Push(const mqtt::TDevice& Device,
                                                 const std::string& Payload, TKind Kind)
{
    std::lock_guard lock(FLock);
    Impl& d = *FImpl;
    std::vector<TEntry> dropped;
    try {
        // The oldest entries that are not on their way make room; one
        // transaction, so a crash leaves either the old queue or the new.
        TSqliteTransaction transaction(d.Database);
        try {
            if (d.Size >= FLimit) {
                const std::size_t excess = d.Size - FLimit + 1;
                d.Oldest->Bind(1, static_cast<std::int64_t>(excess + d.Sending.size()));
                while (dropped.size() < excess && d.Oldest->Step()) {
                    const std::int64_t id = d.Oldest->Int(0);
                    if (d.Sending.count(id) == 0)
                        dropped.push_back(
                            {id, d.Oldest->Text(1), d.Oldest->Text(2), kindOf(d.Oldest->Text(3))});
                }
                d.Oldest->Reset();
                for (const TEntry& entry : dropped) {
                    d.Delete->Bind(1, entry.Id);
                    d.Delete->Run();
                }
            }
            const auto known = d.Devices.find(Device.Serial);
            if (known == d.Devices.end() || !sameDevice(known->second, Device)) {
                d.SaveDevice->Bind(1, Device.Serial);
                d.SaveDevice->Bind(2, Device.Model);
                d.SaveDevice->Bind(3, Device.Protocol);
                d.SaveDevice->Bind(4, Device.Feature);
                d.SaveDevice->Bind(5, Device.Meter);
                d.SaveDevice->Run();
            }
            d.Insert->Bind(1, Device.Serial);
            d.Insert->Bind(2, Payload);
            d.Insert->Bind(3, std::string_view(kindText(Kind)));
            d.Insert->Run();
            transaction.Commit();
        } catch (...) {
            // The transaction's end tells nothing of its own: a full disk
            // has ended it already, and its error is the one to tell.
            d.Oldest->Reset();
            d.Insert->Reset();
            d.SaveDevice->Reset();
            d.Delete->Reset();
            throw;
        }
    } catch (const ESqlite& error) {
        throw EMqtt(error.Message());
    }
    d.Devices[Device.Serial] = Device;
    d.Size = d.Size - dropped.size() + 1;
    return dropped;
}

std::vector<TMqttQueue::TEntry> TMqttQueue::Next(const std::string& Serial, std::int64_t AfterId,
                                                 std::size_t Count)
{
    std::lock_guard lock(FLock);
    Impl& d = *FImpl;
    std::vector<TEntry> entries;
    try {
        d.Select->Bind(1, Serial);
        d.Select->Bind(2, AfterId);
        d.Select->Bind(3, static_cast<std::int64_t>(Count));
        while (d.Select->Step())
            entries.push_back(
                {d.Select->Int(0), Serial, d.Select->Text(1), kindOf(d.Select->Text(2))});
        d.Select->Reset();
    } catch (const ESqlite& error) {
        d.Select->Reset();
        throw EMqtt(error.Message());
    }
    for (const TEntry& entry : entries) {
        d.Sending.insert(entry.Id);
        d.SendingSerial[entry.Id] = Serial;
    }
    return entries;
}

void TMqttQueue::Remove(std::int64_t Id)
{
    std::lock_guard lock(FLock);
    Impl& d = *FImpl;
    d.Sending.erase(Id);
    d.SendingSerial.erase(Id);
    try {
        d.Delete->Bind(1, Id);
        d.Delete->Run();
    } catch (const ESqlite& error) {
        throw EMqtt(error.Message());
    }
    if (d.Database.Changes() > 0 && d.Size > 0)
        --d.Size;
}

void TMqttQueue::Release(const std::string& Serial)
{
    std::lock_guard lock(FLock);
    Impl& d = *FImpl;
    for (auto it = d.SendingSerial.begin(); it != d.SendingSerial.end();) {
        if (it->second == Serial) {
            d.Sending.erase(it->first);
            it = d.SendingSerial.erase(it);
        } else {
            ++it;
        }
    }
}

std::size_t TMqttQueue::Size() const
{
    std::lock_guard lock(FLock);
    return FImpl->Size;
}

std::vector<std::string> TMqttQueue::Serials() const
{
    std::lock_guard lock(FLock);
    std::vector<std::string> serials;
    try {
        TSqliteStatement select(FImpl->Database,
                                "SELECT DISTINCT serial FROM queue ORDER BY serial");
        while (select.Step())
            serials.push_back(select.Text(0));
    } catch (const ESqlite& error) {
        throw EMqtt(error.Message());
    }
    return serials;
}

std::vector<mqtt::TDevice> TMqttQueue::Devices() const
{
    std::lock_guard lock(FLock);
    std::vector<mqtt::TDevice> devices;
    for (const auto& [serial, device] : FImpl->Devices)
        devices.push_back(device);
    return devices;
}
