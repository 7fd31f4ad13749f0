#pragma once

#include <chrono>
#include <functional>

// Polls Condition until it holds or Timeout passes; tells whether it held.
bool eventually(const std::function<bool()>& Condition,
                std::chrono::milliseconds Timeout = std::chrono::seconds(60));
