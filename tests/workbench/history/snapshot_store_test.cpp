// The snapshot store: every stored text reads back byte for byte, unchanged
// stretches of successive versions are held once, and pieces go when the last
// text that uses them goes.
#include "workbench/history/snapshot_store.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace zarev::wb {
namespace {

// JSON-like text: records of varying content, so pieces are cut by content.
std::string generatedText(std::size_t bytes, unsigned seed) {
    // The fixed seed makes every call with the same arguments produce the same text, so the tests
    // that edit it and compare cut points get the same pieces on every run.
    std::mt19937 random(seed);
    std::string text = "{\"transactions\":[";
    int index = 0;
    // Whole records are appended until the target is reached, so the result can pass `bytes` by up
    // to one record plus the closing "]}".
    while (text.size() < bytes) {
        text += "{\"id\":\"" + std::to_string(index++) + "\",\"from\":\"0x" + std::to_string(random()) +
                "\",\"valueExact\":\"" + std::to_string(random() % 100000) + "." + std::to_string(random() % 1000) +
                "\"},";
    }
    text += "]}";
    return text;
}

TEST(SnapshotStore, EveryStoredTextReadsBackExactly) {
    // Three megabytes of generated records give many content-chosen cuts, unlike the uniform-byte
    // cases, which have no change in content to cut on.
    const std::string large = generatedText(3 * 1024 * 1024, 1);
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"one byte", "x"},
        {"below the smallest piece", std::string(SnapshotStore::kMinPiece - 1, 'a')},
        {"one byte past the largest piece", std::string(SnapshotStore::kMaxPiece + 1, '\0')},
        {"uniform bytes, cut only at the largest piece", std::string(5 * SnapshotStore::kMaxPiece + 17, ' ')},
        {"multi-byte text", std::string(200000, '\xe2') + "\xe2\x82\xac"},
        {"large generated", large},
    };
    // One store holds every case in turn, so pieces from earlier cases are still held while later
    // ones are stored and read back.
    SnapshotStore store;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const StoredSnapshot stored = store.store(c.text);
        EXPECT_EQ(stored.size(), c.text.size());
        EXPECT_EQ(stored.text(), c.text);
        EXPECT_TRUE(stored.equals(c.text));
        // cutPoints returns piece lengths, not offsets, so their sum must equal the text length.
        const std::vector<std::size_t> lengths = SnapshotStore::cutPoints(c.text);
        EXPECT_EQ(std::accumulate(lengths.begin(), lengths.end(), std::size_t{0}), c.text.size());
        // Written as i + 1 < size so that an empty result cannot wrap around; the last length is
        // skipped because the final piece takes whatever remains and may be shorter than
        // kMinPiece.
        for (std::size_t i = 0; i + 1 < lengths.size(); ++i) {
            EXPECT_GE(lengths[i], SnapshotStore::kMinPiece);
            EXPECT_LE(lengths[i], SnapshotStore::kMaxPiece);
        }
    }
}

TEST(SnapshotStore, EqualsComparesContentNotJustSize) {
    SnapshotStore store;
    const std::string text = generatedText(400000, 2);
    const StoredSnapshot stored = store.store(text);
    std::string changed = text;
    // Flipping the low bit of one middle byte keeps the length the same, so equals must compare
    // the bytes and not stop at the size.
    changed[changed.size() / 2] ^= 1;
    EXPECT_FALSE(stored.equals(changed));
    // A text one byte shorter covers the path where the sizes differ.
    EXPECT_FALSE(stored.equals(text.substr(1)));
    EXPECT_TRUE(StoredSnapshot().equals(""));
}

TEST(SnapshotStore, AnEditChangesOnlyThePiecesAroundIt) {
    const std::string original = generatedText(2 * 1024 * 1024, 3);
    const struct {
        const char* name;
        std::string text;
    } edits[] = {
        {"a value changed in place", [&] {
             std::string t = original;
             // Replacing five bytes keeps the length, so only the cuts near the midpoint can move.
             t.replace(t.size() / 2, 5, "99999");
             return t;
         }()},
        {"a record inserted", [&] {
             std::string t = original;
             t.insert(t.size() / 3, R"({"id":"new","from":"0xabc","valueExact":"1.5"},)");
             return t;
         }()},
        {"a record removed", [&] {
             std::string t = original;
             const std::size_t at = t.find("{\"id\":\"5000\"");
             // The erase runs from the record's opening brace through its closing brace and the
             // comma after it, hence the + 2 past the position of '}'.
             t.erase(at, t.find('}', at) + 2 - at);
             return t;
         }()},
    };
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.name);
        const auto before = SnapshotStore::cutPoints(original);
        const auto after = SnapshotStore::cutPoints(edit.text);
        // The cuts agree from the start up to the edit and again from some
        // point after it to the end.
        std::size_t same = 0;
        while (same < before.size() && same < after.size() && before[same] == after[same]) ++same;
        // Counts matching lengths from the back; the head and tail counts may overlap when the
        // edit moves no cut.
        std::size_t sameTail = 0;
        while (sameTail < before.size() && sameTail < after.size() &&
               before[before.size() - 1 - sameTail] == after[after.size() - 1 - sameTail]) {
            ++sameTail;
        }
        // The slack of 3 allows at most three pieces of the edited text to lie outside both the
        // matching head and the matching tail.
        EXPECT_GE(same + sameTail + 3, after.size());

        SnapshotStore store;
        const StoredSnapshot first = store.store(original);
        // Reading usage after the first store lets the difference below measure only what the
        // edited text adds.
        const std::size_t bytesAfterFirst = store.usage().pieceBytes;
        const StoredSnapshot second = store.store(edit.text);
        EXPECT_EQ(second.text(), edit.text);
        EXPECT_EQ(first.text(), original);
        // Only the pieces covering the edit were added.
        EXPECT_LE(store.usage().pieceBytes - bytesAfterFirst, 3 * SnapshotStore::kMaxPiece);

        // Told the earlier version, the store takes over its pieces and ends
        // up with the very same ones.
        const StoredSnapshot hinted = store.store(edit.text, &first);
        EXPECT_EQ(hinted.text(), edit.text);
        // Equal piece counts show that the hint changes which pieces are reused, not where the
        // text is cut.
        EXPECT_EQ(hinted.pieceCount(), second.pieceCount());
        // `store` holds the edit twice, without and with a hint, while `fresh` holds it once with
        // a hint; equal totals mean hinted storing produces the same pieces as unhinted storing
        // and adds none.
        SnapshotStore fresh;
        const StoredSnapshot base = fresh.store(original);
        // `again` stays alive so that its pieces still count when the usage of the two stores is
        // compared.
        const StoredSnapshot again = fresh.store(edit.text, &base);
        EXPECT_EQ(fresh.usage().pieceBytes, store.usage().pieceBytes);
        EXPECT_EQ(fresh.usage().pieces, store.usage().pieces);
        // And the other way round, from the edited text back to the original.
        EXPECT_EQ(fresh.store(original, &hinted).text(), original);
    }
}

TEST(SnapshotStore, AHintThatSharesLittleOrNothingStillStoresExactly) {
    SnapshotStore store;
    const std::string a = generatedText(500000, 6);
    const std::string b = generatedText(700000, 8);
    const StoredSnapshot first = store.store(a);
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"unrelated", b},
        {"a prefix of the hint", a.substr(0, 123456)},
        {"the hint plus a tail", a + "tail"},
        {"a head plus the hint", "head" + a},
        {"the hint's end only", a.substr(a.size() - 50000)},
        {"equal", a},
        {"one byte", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case uses the same hint `first`, including texts that share no piece with it or
        // only its start or end.
        const StoredSnapshot stored = store.store(c.text, &first);
        EXPECT_EQ(stored.text(), c.text);
        const auto lengths = SnapshotStore::cutPoints(c.text);
        // The piece count must match the plain cut of the text, so a hint never changes how a text
        // is cut.
        EXPECT_EQ(stored.pieceCount(), lengths.size());
    }
    // A default snapshot used as a hint holds no pieces to take over.
    StoredSnapshot empty;
    EXPECT_EQ(store.store(a, &empty).text(), a);
}

TEST(SnapshotStore, IdenticalTextsShareEverythingAndPiecesGoWithTheirLastText) {
    SnapshotStore store;
    const std::string text = generatedText(1024 * 1024, 4);
    std::vector<StoredSnapshot> copies;
    copies.push_back(store.store(text));
    const SnapshotStoreUsage once = store.usage();
    // Five more stores of the same text add nothing, since every piece is already held.
    for (int i = 0; i < 5; ++i) copies.push_back(store.store(text));
    EXPECT_EQ(store.usage().pieces, once.pieces);
    EXPECT_EQ(store.usage().pieceBytes, once.pieceBytes);
    // Held bytes equal the text length: the one text accounts for everything in the store.
    EXPECT_EQ(once.pieceBytes, text.size());

    // Dropping five of the six snapshots keeps every piece, because the remaining one still uses
    // them all.
    copies.resize(1);
    EXPECT_EQ(store.usage().pieceBytes, text.size());
    // Once the last snapshot is gone the store holds nothing, so pieces live only as long as some
    // snapshot refers to them.
    copies.clear();
    EXPECT_EQ(store.usage().pieces, 0u);
    EXPECT_EQ(store.usage().pieceBytes, 0u);
}

TEST(SnapshotStore, StoredTextsOutliveTheirStore) {
    StoredSnapshot kept;
    const std::string text = generatedText(300000, 5);
    {
        SnapshotStore store;
        // The snapshot is assigned out of the inner scope and the store is destroyed at the brace;
        // reading it afterwards requires it to keep its own pieces alive.
        kept = store.store(text);
    }
    EXPECT_EQ(kept.text(), text);
}

}  // namespace
}  // namespace zarev::wb
