#pragma once

#include <string>
#include <vector>

// The meter models in the order of the model list; the position is the model
// index the window works with: 0 Ethernet, 1 RS-232, 2 USB.
std::vector<std::string> GetModelNames();
