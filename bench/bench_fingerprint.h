#pragma once
// A fingerprint of a benchmark's result, so that a faster run shows it still
// gives the same result.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace zarev::bench {

// A 53-bit fingerprint of a result, reported beside the timings so that a
// faster run shows it still gives the same result.
class Fingerprint {
public:
    void add(std::string_view text) {
        for (const char c : text) mix(static_cast<unsigned char>(c));
        mix(0x1F);
    }
    void add(double value) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        for (int i = 0; i < 8; ++i) mix((bits >> (8 * i)) & 0xFF);
    }
    void add(std::int64_t value) { add(static_cast<double>(value)); }
    double value() const { return static_cast<double>(hash_ >> 11); }
    // The counter shows six digits; the full value goes to stderr as well.
    double report(std::string_view name) const {
        std::fprintf(stderr, "%.*s fingerprint %014llx\n", static_cast<int>(name.size()), name.data(),
                     static_cast<unsigned long long>(hash_ >> 11));
        return value();
    }

private:
    void mix(std::uint64_t byte) {
        hash_ ^= byte;
        hash_ *= 1099511628211ULL;
    }
    std::uint64_t hash_ = 1469598103934665603ULL;
};

}  // namespace zarev::bench
