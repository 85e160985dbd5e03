// Insertion-ordered map: order, reassignment, erasure and lookups by text.
#include "workbench/core/ordered_map.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace zarev::wb {
namespace {

// Collects the keys in iteration order, so the tests can check order against insertion.
std::vector<std::string> keysOf(const OrderedMap<std::string, int>& map) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : map) keys.push_back(key);
    return keys;
}

// Reassigning "zeta" changes its value but keeps it first. try_emplace on a key that is present
// reports false and leaves the value 2 as it was.
TEST(OrderedMap, KeepsInsertionOrderAndAssignmentKeepsThePlace) {
    OrderedMap<std::string, int> map;
    map["zeta"] = 1;
    map.insert_or_assign("alpha", 2);
    map["mid"] = 3;
    map.insert_or_assign("zeta", 10);
    EXPECT_EQ(keysOf(map), (std::vector<std::string>{"zeta", "alpha", "mid"}));
    EXPECT_EQ(map.at("zeta"), 10);
    EXPECT_FALSE(map.try_emplace("alpha", 99).second);
    // A lookup by string_view must find a key stored as std::string.
    EXPECT_EQ(map.at(std::string_view("alpha")), 2);
}

// The key is read from record.id in the same call that moves record in. The stored key must still
// equal that id afterwards, whatever the move does to the source.
TEST(OrderedMap, ARecordMovedInUnderItsOwnIdIsFoundByThatId) {
    struct Record {
        std::string id;
        int value = 0;
    };
    OrderedMap<std::string, Record> map;
    Record record{"a-long-node-id-that-is-not-kept-inline", 7};
    map.insert_or_assign(record.id, std::move(record));
    ASSERT_NE(map.get("a-long-node-id-that-is-not-kept-inline"), nullptr);
    EXPECT_EQ(map.get("a-long-node-id-that-is-not-kept-inline")->value, 7);
}

// erase reports true only when it removes something. Reinserting an erased key places it last, not
// in its old slot.
TEST(OrderedMap, AnErasedKeyInsertedAgainGoesToTheEnd) {
    OrderedMap<std::string, int> map{{"a", 1}, {"b", 2}, {"c", 3}};
    EXPECT_TRUE(map.erase("a"));
    EXPECT_FALSE(map.erase("a"));
    map["a"] = 4;
    EXPECT_EQ(keysOf(map), (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(map.size(), 3u);
    // get gives nullptr for an absent key, while at throws std::out_of_range.
    EXPECT_EQ(map.get("missing"), nullptr);
    EXPECT_THROW(map.at("missing"), std::out_of_range);
}

// Of 1000 keys, only the multiples of 7 stay (0, 7, …, 994), which is 143 entries. Iteration must
// still give them in insertion order, with value i*7 at position i.
TEST(OrderedMap, ErasingMostEntriesKeepsOrderAndLookups) {
    OrderedMap<std::string, int> map;
    for (int i = 0; i < 1000; ++i) map[std::to_string(i)] = i;
    for (int i = 0; i < 1000; ++i) {
        if (i % 7 != 0) map.erase(std::to_string(i));
    }
    std::vector<int> values;
    for (const auto& [key, value] : map) values.push_back(value);
    ASSERT_EQ(values.size(), map.size());
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], static_cast<int>(i) * 7);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(map.contains(std::to_string(i)), i % 7 == 0) << i;
    // A key added after heavy erasure still goes to the end.
    map["new"] = -1;
    EXPECT_EQ(keysOf(map).back(), "new");
}

// Equality compares entries in order, so the same pairs inserted in a different order are not
// equal.
TEST(OrderedMap, EqualityFollowsOrder) {
    OrderedMap<std::string, int> a{{"x", 1}, {"y", 2}};
    OrderedMap<std::string, int> b{{"y", 2}, {"x", 1}};
    OrderedMap<std::string, int> c{{"x", 1}, {"y", 2}};
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a == c);
}

}  // namespace
}  // namespace zarev::wb
