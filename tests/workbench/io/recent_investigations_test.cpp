// The launcher's recent list: reading what the store holds, remembering and
// forgetting entries, and the shortened path each row shows.
#include "workbench/io/recent_investigations.h"

#include "session_support.h"

#include <gtest/gtest.h>

namespace zarev::wb {
namespace {

std::vector<std::string> pathsOf(const std::vector<RecentInvestigation>& entries) {
    std::vector<std::string> paths;
    for (const auto& entry : entries) paths.push_back(entry.path);
    return paths;
}

TEST(RecentInvestigations, ReadsOnlyUsableEntries) {
    const auto entries = parseRecentInvestigations(
        R"([{"name":"  ","path":" /cases/A ","lastOpenedAt":"2024-05-01T00:00:00.000Z"},
            {"name":"B","path":"   "}, 7, {"name":"C","path":"/cases/C"}])");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], (RecentInvestigation{"Investigation", "/cases/A", "2024-05-01T00:00:00.000Z"}));
    EXPECT_EQ(entries[1].name, "C");
    EXPECT_TRUE(parseRecentInvestigations("{\"path\":\"/x\"}").empty());
    EXPECT_TRUE(parseRecentInvestigations("not json").empty());
}

TEST(RecentInvestigations, KeepsTwelveNewestFirstWithoutDuplicates) {
    std::vector<RecentInvestigation> entries;
    for (int i = 1; i <= 13; ++i) {
        entries = withRememberedInvestigation(std::move(entries), "", "/cases/C" + std::to_string(i), "now");
    }
    ASSERT_EQ(entries.size(), 12u);
    EXPECT_EQ(entries.front().path, "/cases/C13");
    EXPECT_EQ(entries.front().name, "C13") << "named after the folder";
    EXPECT_EQ(entries.back().path, "/cases/C2") << "the oldest dropped";

    entries = withRememberedInvestigation(std::move(entries), "Case five", " /cases/C5 ", "later");
    ASSERT_EQ(entries.size(), 12u);
    EXPECT_EQ(entries.front(), (RecentInvestigation{"Case five", "/cases/C5", "later"}));
    const auto paths = pathsOf(entries);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/cases/C5"), 1);

    entries = withoutInvestigation(std::move(entries), "/cases/C5");
    EXPECT_EQ(entries.front().path, "/cases/C13");
    EXPECT_EQ(withRememberedInvestigation({}, "", "  ", "now").size(), 0u);
}

TEST(RecentInvestigations, TheLegacyKeyIsReadWhileTheCurrentIsEmptyAndRemovedOnWrite) {
    testing::MemoryPreferences store;
    store.values["vantrel.investigations.recent.v1"] = R"([{"name":"Old","path":"/cases/Old"}])";
    auto entries = readRecentInvestigations(store);
    ASSERT_EQ(pathsOf(entries), (std::vector<std::string>{"/cases/Old"}));
    writeRecentInvestigations(store, withRememberedInvestigation(entries, "New", "/cases/New", "now"));
    EXPECT_FALSE(store.values.contains("vantrel.investigations.recent.v1"));
    EXPECT_EQ(pathsOf(readRecentInvestigations(store)), (std::vector<std::string>{"/cases/New", "/cases/Old"}));
}

TEST(RecentInvestigations, ShortenedPaths) {
    const std::pair<const char*, const char*> cases[] = {
        {"/home/ana/cases/2024/Case 1", "\xE2\x80\xA6/cases/2024/Case 1"},
        {"C:\\Cases\\Case 1\\", "C:/Cases/Case 1"},
        {"  /cases/Case 1/ ", "/cases/Case 1"},
        {"D:\\a\\b\\c\\d", "\xE2\x80\xA6/b/c/d"},
    };
    for (const auto& [path, shown] : cases) EXPECT_EQ(shortenInvestigationPath(path), shown) << path;
}

}  // namespace
}  // namespace zarev::wb
