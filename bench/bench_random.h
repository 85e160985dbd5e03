#pragma once
// The seeded random source of the benchmark data generators: the same seed
// gives the same data on every run and machine.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace zarev::bench {

inline constexpr std::string_view kHex = "0123456789abcdef";
inline constexpr std::string_view kBase58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
inline constexpr std::string_view kBech32 = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

class Random {
public:
    explicit Random(std::uint64_t seed) : rng_(seed) {}

    std::uint64_t below(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_); }
    double unit() { return std::uniform_real_distribution<double>(0, 1)(rng_); }
    bool chance(double p) { return unit() < p; }
    // A skewed index: low indexes (hubs) come up far more often.
    std::size_t skewed(std::size_t n) {
        const double u = unit();
        return std::min(n - 1, static_cast<std::size_t>(static_cast<double>(n) * u * u));
    }
    std::string chars(std::string_view alphabet, std::size_t count) {
        std::string out;
        out.reserve(count);
        for (std::size_t i = 0; i < count; ++i) out.push_back(alphabet[below(alphabet.size())]);
        return out;
    }
    // `prefix` followed by `count` characters of `alphabet`.
    std::string prefixed(std::string_view prefix, std::string_view alphabet, std::size_t count) {
        std::string out(prefix);
        out += chars(alphabet, count);
        return out;
    }
    std::string digits(int count, bool leadingNonZero) {
        std::string out;
        for (int i = 0; i < count; ++i) {
            const char lo = (i == 0 && leadingNonZero) ? '1' : '0';
            out.push_back(static_cast<char>(lo + below('9' - lo + 1)));
        }
        return out;
    }

private:
    std::mt19937_64 rng_;
};

}  // namespace zarev::bench
