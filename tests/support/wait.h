// Polling wait for tests, instead of fixed sleeps.
#pragma once

#include <chrono>
#include <functional>

namespace bvtest {

// Calls pred until it returns true or timeout passes; returns its last answer.
bool waitFor(const std::function<bool()>& pred,
             std::chrono::milliseconds timeout = std::chrono::seconds(10),
             std::chrono::milliseconds step = std::chrono::milliseconds(5));

}  // namespace bvtest
