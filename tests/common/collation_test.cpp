/*
 * Checks that compareLocale, localeSortKey and localeRanks agree with each other and with
 * root-collation order. The tests cover ill-formed UTF-8, the path for printable ASCII and use
 * from several threads at once. Each test compares only signs or relative ranks, never raw values.
 */
#include "common/collation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zarev {
namespace {

// Reduces a comparison result to -1, 0 or 1, so that only its sign is compared.
int sign(int value) { return (value > 0) - (value < 0); }

TEST(CompareLocale, OrdersLikeTheRootCollation) {
    struct Case {
        std::string_view a;
        std::string_view b;
        int expected;
    };
    const Case cases[] = {
        {"apple", "Banana", -1},          // letters before case
        {"a", "A", -1},                   // lower case first when only case differs
        {"resume", "résumé", -1},         // accents decide after the letters
        {"résumé", "resumes", -1},
        {"Ärger", "Zebra", -1},
        {"item10", "item9", -1},          // digits one by one, not as numbers
        {"a_b", "a-b", -1},               // punctuation counts, in its own order
        {"ethereum:0xab", "ethereum:0xAB", -1},
        {"same", "same", 0},
        {"", "a", -1},
    };
    for (const Case& c : cases) {
        // Each pair is checked both ways, so the comparison must also be antisymmetric.
        EXPECT_EQ(sign(compareLocale(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(sign(compareLocale(c.b, c.a)), -c.expected) << c.b << " vs " << c.a;
    }
}

TEST(CompareLocale, IllFormedBytesCompareAsReplacementCharacters) {
    // An invalid byte compares equal to the encoded replacement character, and like any character
    // it sorts after the end of a shorter text.
    EXPECT_EQ(compareLocale("a\xff", "a\xef\xbf\xbd"), 0);
    EXPECT_LT(compareLocale("a", "a\xff"), 0);
}

TEST(LocaleSortKey, KeysOrderLikeTheComparison) {
    const std::vector<std::string> texts = {"Zoë", "zoe", "zoé", "Zoe", "z", "10", "9", "a b", "ab", "", "tron:T9yD"};
    for (const auto& a : texts) {
        for (const auto& b : texts) {
            // All 121 ordered pairs, self-pairs included, must give the same sign from key bytes
            // as from compareLocale.
            const int byKeys = sign(localeSortKey(a).compare(localeSortKey(b)));
            EXPECT_EQ(byKeys, sign(compareLocale(a, b))) << a << " vs " << b;
        }
    }
}

// Printable ASCII texts are compared without ICU; ICU's own keys must agree.
TEST(CompareLocale, AsciiTextsOrderLikeTheCollatorsKeys) {
    // A fixed seed keeps the 400 texts the same on every run.
    std::mt19937 random(7);
    const std::string alphabet = [] {
        std::string all;
        for (char c = 0x20; c < 0x7f; ++c) all += c;
        return all;
    }();
    std::vector<std::string> texts;
    for (int i = 0; i < 400; ++i) {
        // Short texts over a few letters so that prefixes and case ties occur.
        const std::string pool = i % 2 ? alphabet : "aAbB-_:0x ";
        std::string text;
        // Lengths run from 0 to 5, so empty texts occur too.
        for (std::size_t n = random() % 6; n > 0; --n) text += pool[random() % pool.size()];
        texts.push_back(text);
    }
    std::vector<std::string_view> views(texts.begin(), texts.end());
    const auto ranks = localeRanks(views);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // j starts at i % 3 and steps by 3, so about a third of all pairs is checked.
        for (std::size_t j = i % 3; j < texts.size(); j += 3) {
            const int byIcu = sign(localeSortKey(texts[i]).compare(localeSortKey(texts[j])));
            ASSERT_EQ(sign(compareLocale(texts[i], texts[j])), byIcu) << "'" << texts[i] << "' vs '" << texts[j] << "'";
            // Ranks from localeRanks must order the texts the same way as the ICU keys do.
            ASSERT_EQ(sign(static_cast<int>(ranks[i]) - static_cast<int>(ranks[j])), byIcu);
        }
    }
}

TEST(LocaleRanks, EqualTextsShareARankAndRanksAreDense) {
    const std::vector<std::string_view> texts = {"b", "a\xff", "B", "a", "a\xef\xbf\xbd", "b"};
    const auto ranks = localeRanks(texts);
    // Dense ranks: "a" is 0, the invalid byte and the replacement character tie at 1, both "b"
    // share 2, and "B" is 3 because lower case comes first.
    EXPECT_EQ(ranks, (std::vector<std::uint32_t>{2, 1, 3, 0, 1, 2}));
}

TEST(CompareLocale, ThreadsCompareAtTheSameTime) {
    std::vector<std::string> texts;
    // The numbers (i * 7919) % 1000, ending in either "É" or "e", give many texts that differ only
    // in accent and case.
    for (int i = 0; i < 300; ++i) texts.push_back("node:" + std::to_string((i * 7919) % 1000) + (i % 2 ? "É" : "e"));
    auto sorted = [&] {
        auto copy = texts;
        std::stable_sort(copy.begin(), copy.end(),
                         [](const std::string& a, const std::string& b) { return compareLocale(a, b) < 0; });
        return copy;
    };
    // The single-threaded sort is the expected result; four threads then sort at once, each into
    // its own slot of results.
    const auto expected = sorted();
    std::vector<std::vector<std::string>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results) threads.emplace_back([&result, &sorted] { result = sorted(); });
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) EXPECT_EQ(result, expected);
}

}  // namespace
}  // namespace zarev
