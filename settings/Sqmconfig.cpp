#include "settings/Sqmconfig.h"

#include "platform/Conversions.h"
#include "platform/Exception.h"
#include "platform/Text.h"

#include <string_view>
#include <vector>

namespace {

bool isSeparatorBlank(char c) noexcept
{
    const auto code = static_cast<unsigned char>(c);
    return code >= 1 && code <= 32;
}

constexpr std::size_t itemCount = 7;

// The first items of a line, at most maxItems of them: the rest would be
// ignored, and a hand-edited line may hold a great many. The rule is fixed,
// because lines written by earlier versions must keep reading the same way.
std::vector<std::string> splitItems(std::string_view line, std::size_t maxItems)
{
    std::vector<std::string> items;
    std::size_t i = 0;
    const std::size_t n = line.size();
    auto skipBlanks = [&] {
        while (i < n && isSeparatorBlank(line[i]))
            ++i;
    };

    skipBlanks();
    while (i < n && items.size() < maxItems) {
        std::string item;
        if (line[i] == '"') {
            ++i;
            while (i < n) {
                if (line[i] == '"') {
                    if (i + 1 < n && line[i + 1] == '"') {
                        item += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += line[i++];
            }
        } else {
            const std::size_t start = i;
            while (i < n && line[i] != ',' && !isSeparatorBlank(line[i]))
                ++i;
            item.assign(line.substr(start, i - start));
        }
        items.push_back(std::move(item));

        skipBlanks();
        if (i < n && line[i] == ',') {
            if (i + 1 == n)
                items.emplace_back();
            ++i;
            skipBlanks();
        }
    }
    return items;
}

std::string unquote(std::string_view text)
{
    if (text.size() < 2 || text.front() != '"' || text.back() != '"')
        return std::string(text);
    const std::string_view inner = text.substr(1, text.size() - 2);
    std::string result;
    result.reserve(inner.size());
    for (std::size_t i = 0; i < inner.size(); ++i) {
        result += inner[i];
        if (inner[i] == '"' && i + 1 < inner.size() && inner[i + 1] == '"')
            ++i;
    }
    return result;
}

// Stores the 32-bit pattern of the converted item, so "-1" gives 4294967295.
// A bad item leaves the member as it was.
void readNumber(const std::string& item, std::uint32_t& member)
{
    try {
        member = static_cast<std::uint32_t>(strToInt(item));
    } catch (const EConvertError&) {
    }
}

std::string quoteText(const std::string& text)
{
    std::string result = "\"";
    for (const char c : text) {
        if (c == '"')
            result += '"';
        result += c;
    }
    result += '"';
    return result;
}

// What the C format "%s" gives for a text that is missing, and an empty text
// is a missing one.
std::string plainText(const std::string& text)
{
    return text.empty() ? "(null)" : text;
}

} // namespace

TSQMConfig::TSQMConfig(const std::string& Line)
{
    const std::vector<std::string> items = splitItems(Line, itemCount);
    const auto count = items.size();
    if (count > 0)
        Name = unquote(trimText(items[0]));
    if (count > 1)
        Model = unquote(trimText(items[1]));
    if (count > 2)
        IpAddress = trimText(items[2]);
    if (count > 3)
        readNumber(items[3], TcpPort);
    if (count > 4)
        readNumber(items[4], TimeoutMs);
    if (count > 5)
        ComPort = trimText(items[5]);
    if (count > 6)
        readNumber(items[6], BaudRate);
}

std::string TSQMConfig::AsString(bool quoted) const
{
    const auto textItem = [quoted](const std::string& text) {
        return quoted ? quoteText(text) : plainText(text);
    };
    std::string line;
    line += textItem(Name);
    line += ", ";
    line += textItem(Model);
    line += ", ";
    line += plainText(IpAddress);
    line += ", ";
    line += std::to_string(static_cast<std::int32_t>(TcpPort));
    line += ", ";
    line += std::to_string(TimeoutMs);
    line += ", ";
    line += plainText(ComPort);
    line += ", ";
    line += std::to_string(BaudRate);
    return line;
}
