#include "common/key_verdicts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace zarev {
namespace {

// Many keys in a small table: different keys share slots, repeats come back
// after their slot was taken, and keys too long to keep pass straight through.
// Every answer must be the check's own.
TEST(KeyVerdicts, AnswersAreTheChecksOwnWhateverTheTableHolds) {
    const auto check = [](std::string_view key) { return key.find('q') != std::string_view::npos; };
    std::vector<std::string> keys = {"", "q", "a", std::string(1, '\0'), std::string("a\0q", 3), std::string("a\0b", 3)};
    std::mt19937 random(7);
    for (int i = 0; i < 3000; ++i) {
        std::string key;
        const std::size_t length = random() % 40;  // some beyond the longest kept
        for (std::size_t j = 0; j < length; ++j) key += static_cast<char>('a' + random() % 17);
        keys.push_back(key);
    }
    keys.push_back(std::string(30, 'a'));
    keys.push_back(std::string(30, 'a') + "q");
    std::vector<std::string> asked = keys;
    asked.insert(asked.end(), keys.begin(), keys.end());
    std::shuffle(asked.begin(), asked.end(), random);

    KeyVerdicts<16> verdicts;
    for (const std::string& key : asked) EXPECT_EQ(verdicts.answer(key, check), check(key)) << key;
}

}  // namespace
}  // namespace zarev
