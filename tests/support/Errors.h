#pragma once

#include <string>

// The message of the error of type E that action throws; "no error" when it
// throws none. An error of another type goes on up to the test.
template <class E, class Action>
std::string errorOf(Action action)
{
    try {
        action();
    } catch (const E& error) {
        return error.Message();
    }
    return "no error";
}
