#include "output/ReadingStore.h"

#include "output/PostgresStore.h"
#include "output/SqliteStore.h"

#include <filesystem>

bool TReadingStore::Add(const TReading& Reading)
{
    return Add(std::vector<TReading>{Reading}) > 0;
}

std::vector<TReading> TReadingStore::Readings(const TStoreQuery& Query) const
{
    std::vector<TReading> readings;
    ForEach(Query, [&readings](const TReading& reading) { readings.push_back(reading); });
    return readings;
}

std::unique_ptr<TReadingStore> OpenReadingStore(const std::string& Name, TStoreAccess Access)
{
    if (IsPostgresStore(Name))
        return std::make_unique<TPostgresStore>(Name, Access);
    return std::make_unique<TSqliteStore>(Name, Access);
}

std::string StoreIdentity(const std::string& Name)
{
    if (IsPostgresStore(Name))
        return PostgresStoreIdentity(Name);
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(Name, error);
    return error ? Name : absolute.lexically_normal().string();
}
