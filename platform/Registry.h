#pragma once

#include "platform/Exception.h"

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

// A value that exists but cannot be read as asked, such as a number read as
// text.
class ERegistryError : public Exception {
public:
    using Exception::Exception;
};

// A read-only view of the system's registry of devices: keys named by paths
// of parts joined by "\" (compared without regard to case), each with
// sub-keys and named values. One key at a time is open.
class TRegistryView {
public:
    virtual ~TRegistryView() = default;

    // Opens a key by its full path for reading; false when there is none. The
    // key open before is closed either way.
    virtual bool openKeyReadOnly(const std::string& path) = 0;
    virtual void closeKey() = 0;
    // The names of the open key's sub-keys and values, in the order in which
    // the view lists them; none when no key is open.
    virtual std::vector<std::string> keyNames() const = 0;
    virtual std::vector<std::string> valueNames() const = 0;
    // A text value of the open key; empty text when it is missing. Throws
    // ERegistryError when the value is not a text.
    virtual std::string readString(const std::string& name) const = 0;
};

// A registry held in memory. Sub-keys and values are listed in the order in
// which they were added.
class TMemoryRegistry : public TRegistryView {
public:
    TMemoryRegistry();
    ~TMemoryRegistry() override;

    TMemoryRegistry(const TMemoryRegistry&) = delete;
    TMemoryRegistry& operator=(const TMemoryRegistry&) = delete;

    // Adds a key and the keys above it that are missing.
    void addKey(const std::string& path);
    // Sets a value, adding its key when missing.
    void setString(const std::string& path, const std::string& name, const std::string& value);
    void setNumber(const std::string& path, const std::string& name, std::uint32_t value);

    // Every path that openKeyReadOnly was asked for, in order.
    const std::vector<std::string>& openedPaths() const { return OpenedPaths; }

    bool openKeyReadOnly(const std::string& path) override;
    void closeKey() override;
    std::vector<std::string> keyNames() const override;
    std::vector<std::string> valueNames() const override;
    std::string readString(const std::string& name) const override;

private:
    struct TValue {
        std::string Name;
        std::variant<std::string, std::uint32_t> Data;
    };
    struct TKey {
        std::string Name;
        std::vector<std::unique_ptr<TKey>> SubKeys;
        std::vector<TValue> Values;
    };

    TKey* findKey(const std::string& path) const;
    TKey& makeKey(const std::string& path);
    void setValue(const std::string& path, const std::string& name,
                  std::variant<std::string, std::uint32_t> data);

    std::unique_ptr<TKey> Root;
    const TKey* Current = nullptr;
    std::vector<std::string> OpenedPaths;
};
