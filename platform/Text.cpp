#include "platform/Text.h"

#include <algorithm>
#include <cerrno>

#include <iconv.h>
#include <locale.h>

namespace {

bool isBlankOrControl(char c) noexcept
{
    return static_cast<unsigned char>(c) <= 32;
}

char asciiLower(char c) noexcept
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

} // namespace

std::string_view trimText(std::string_view text) noexcept
{
    while (!text.empty() && isBlankOrControl(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlankOrControl(text.back()))
        text.remove_suffix(1);
    return text;
}

bool sameText(std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    }
    return true;
}

std::optional<std::u32string> utf8Characters(std::string_view text)
{
    std::u32string characters;
    characters.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t c = 0;
        char32_t least = 0; // below it, an overlong form
        if (lead < 0x80) {
            length = 1;
            c = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            c = lead & 0x1F;
            least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            c = lead & 0x0F;
            least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            c = lead & 0x07;
            least = 0x10000;
        } else {
            return std::nullopt;
        }
        if (text.size() - i < length)
            return std::nullopt;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return std::nullopt;
            c = (c << 6) | (next & 0x3F);
        }
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return std::nullopt;
        characters.push_back(c);
        i += length;
    }
    return characters;
}

bool isControlCharacter(char32_t c) noexcept
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

std::string asciiTransliteration(std::string_view text)
{
    if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; }))
        return std::string(text);
    // The C library transliterates by the tables of the thread's character
    // type locale; C.UTF-8 has them and is always there, so the result does
    // not depend on the user's locale.
    static const locale_t utf8Locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    const locale_t before = utf8Locale != locale_t{} ? ::uselocale(utf8Locale) : locale_t{};
    struct TRestore {
        locale_t Before;
        ~TRestore()
        {
            if (Before != locale_t{})
                ::uselocale(Before);
        }
    } restore{before};

    std::string ascii;
    const iconv_t convert = ::iconv_open("ASCII//TRANSLIT", "UTF-8");
    if (convert == reinterpret_cast<iconv_t>(-1)) {
        for (const char c : text)
            ascii += (c & 0x80) == 0 ? c : '?';
        return ascii;
    }
    std::string input(text);
    char* from = input.data();
    std::size_t left = input.size();
    char block[256];
    while (left > 0) {
        char* to = block;
        std::size_t room = sizeof block;
        const std::size_t result = ::iconv(convert, &from, &left, &to, &room);
        ascii.append(block, static_cast<std::size_t>(to - block));
        if (result != static_cast<std::size_t>(-1) || errno == E2BIG)
            continue;
        // Not UTF-8 here (EILSEQ), or cut off at the end (EINVAL).
        ascii += '?';
        ++from;
        --left;
    }
    ::iconv_close(convert);
    return ascii;
}
