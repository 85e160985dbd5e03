#pragma once
// A Host failure: one sentence for the user, never a code.

#include <stdexcept>
#include <string>

namespace zarev::host {

class HostError : public std::runtime_error {
public:
    explicit HostError(const std::string& message) : std::runtime_error(message) {}
};

[[noreturn]] inline void fail(const std::string& message) { throw HostError(message); }

}  // namespace zarev::host
