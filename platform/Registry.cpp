#include "platform/Registry.h"

#include "platform/Text.h"

#include <algorithm>

namespace {

// The parts of a key path; empty parts, as from a leading or doubled "\",
// are left out.
std::vector<std::string> pathParts(const std::string& path)
{
    std::vector<std::string> parts;
    std::string part;
    for (const char c : path) {
        if (c == '\\') {
            if (!part.empty())
                parts.push_back(std::move(part));
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty())
        parts.push_back(std::move(part));
    return parts;
}

} // namespace

TMemoryRegistry::TMemoryRegistry()
    : Root(std::make_unique<TKey>())
{}

TMemoryRegistry::~TMemoryRegistry() = default;

TMemoryRegistry::TKey* TMemoryRegistry::findKey(const std::string& path) const
{
    const std::vector<std::string> parts = pathParts(path);
    if (parts.empty())
        return nullptr;
    TKey* key = Root.get();
    for (const std::string& part : parts) {
        const auto sub = std::find_if(key->SubKeys.begin(), key->SubKeys.end(), [&](const auto& k) {
            return sameText(k->Name, part);
        });
        if (sub == key->SubKeys.end())
            return nullptr;
        key = sub->get();
    }
    return key;
}

TMemoryRegistry::TKey& TMemoryRegistry::makeKey(const std::string& path)
{
    TKey* key = Root.get();
    for (const std::string& part : pathParts(path)) {
        auto sub = std::find_if(key->SubKeys.begin(), key->SubKeys.end(),
                                [&](const auto& k) { return sameText(k->Name, part); });
        if (sub == key->SubKeys.end()) {
            key->SubKeys.push_back(std::make_unique<TKey>());
            key->SubKeys.back()->Name = part;
            sub = std::prev(key->SubKeys.end());
        }
        key = sub->get();
    }
    return *key;
}

void TMemoryRegistry::addKey(const std::string& path)
{
    makeKey(path);
}

void TMemoryRegistry::setValue(const std::string& path, const std::string& name,
                               std::variant<std::string, std::uint32_t> data)
{
    TKey& key = makeKey(path);
    const auto value = std::find_if(key.Values.begin(), key.Values.end(), [&](const TValue& v) {
        return sameText(v.Name, name);
    });
    if (value != key.Values.end())
        value->Data = std::move(data);
    else
        key.Values.push_back(TValue{name, std::move(data)});
}

void TMemoryRegistry::setString(const std::string& path, const std::string& name,
                                const std::string& value)
{
    setValue(path, name, value);
}

void TMemoryRegistry::setNumber(const std::string& path, const std::string& name,
                                std::uint32_t value)
{
    setValue(path, name, value);
}

bool TMemoryRegistry::openKeyReadOnly(const std::string& path)
{
    OpenedPaths.push_back(path);
    Current = findKey(path);
    return Current != nullptr;
}

void TMemoryRegistry::closeKey()
{
    Current = nullptr;
}

std::vector<std::string> TMemoryRegistry::keyNames() const
{
    std::vector<std::string> names;
    if (Current != nullptr) {
        for (const auto& sub : Current->SubKeys)
            names.push_back(sub->Name);
    }
    return names;
}

std::vector<std::string> TMemoryRegistry::valueNames() const
{
    std::vector<std::string> names;
    if (Current != nullptr) {
        for (const TValue& value : Current->Values)
            names.push_back(value.Name);
    }
    return names;
}

std::string TMemoryRegistry::readString(const std::string& name) const
{
    if (Current == nullptr)
        return {};
    const auto value =
        std::find_if(Current->Values.begin(), Current->Values.end(),
                     [&](const TValue& v) { return sameText(v.Name, name); });
    if (value == Current->Values.end())
        return {};
    if (const auto* text = std::get_if<std::string>(&value->Data))
        return *text;
    throw ERegistryError("The registry value '" + name + "' is not a text.");
}
