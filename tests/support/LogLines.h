#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// The lines a part of the program logs, taken from any thread.
class LogLines {
public:
    std::function<void(const std::string&)> sink()
    {
        return [this](const std::string& line) {
            const std::lock_guard lock(Lock);
            Lines.push_back(line);
        };
    }
    std::vector<std::string> lines() const
    {
        const std::lock_guard lock(Lock);
        return Lines;
    }
    // How many lines hold text.
    std::size_t containing(const std::string& text) const
    {
        std::size_t count = 0;
        for (const std::string& line : lines())
            count += line.find(text) != std::string::npos ? 1 : 0;
        return count;
    }

private:
    mutable std::mutex Lock;
    std::vector<std::string> Lines;
};
