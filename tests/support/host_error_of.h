#pragma once
// The sentence a Host operation failed with, or "" when it succeeded.

#include "host/storage/host_error.h"

#include <string>

namespace zarev::test {

template <typename F>
std::string errorOf(F&& operation) {
    try {
        operation();
    } catch (const host::HostError& e) {
        return e.what();
    }
    return "";
}

}  // namespace zarev::test
