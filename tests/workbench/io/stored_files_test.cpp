// Stored files over the Host: the bytes sent and read back, inline pictures
// moved out to files and loaded back, exports, and the file-name rules.
#include "workbench/io/stored_files.h"

#include "session_support.h"

#include <gtest/gtest.h>

namespace zarev::wb {
namespace {

using testing::SessionHarness;

CustomElement image(const std::string& id, const std::string& name, const std::string& src,
                    const std::string& path = "") {
    CustomElement element;
    element.id = id;
    element.type = "image";
    element.imageName = name;
    element.imageSrc = src;
    element.imagePath = path;
    return element;
}

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

TEST(StoredFiles, InlineImageFileNames) {
    struct Case {
        const char* name;
        const char* id;
        const char* mime;
        const char* file;
    } cases[] = {
        {"Wire transfer (1).JPG", "el-1", "image/jpeg", "Wire-transfer-1-.JPG"},
        {"Wallet screenshot", "el-1", "image/jpeg", "Wallet-screenshot.jpg"},
        {"", "el-7", "image/png", "el-7.png"},
        {" -- ", "", "image/svg+xml", "image.svgxml"},
        {"chart", "el-1", "image/???", "chart.png"},
    };
    for (const auto& c : cases) EXPECT_EQ(inlineImageFileName(c.name, c.id, c.mime), c.file) << c.name;
}

TEST(StoredFiles, BytesTextAndNames) {
    EXPECT_EQ(encodeBase64(kPng), "iVBORw0KGgpwaXhlbHM=");
    EXPECT_EQ(decodeBase64("iVBORw0K\n GgpwaXhlbHM="), kPng);
    EXPECT_FALSE(decodeBase64("iVB*").has_value());
    std::string big(100000, 'x');
    big[70000] = '\xfe';
    EXPECT_TRUE(decodeBase64(encodeBase64(big)) == big) << "large pictures survive the round trip";

    const auto inline_ = decodeBase64DataUrl("DATA:Image/PNG;BASE64,iVBORw0K GgpwaXhlbHM=");
    ASSERT_TRUE(inline_.has_value());
    EXPECT_EQ(inline_->mimeType, "image/png");
    EXPECT_EQ(inline_->bytes, kPng);
    EXPECT_FALSE(decodeBase64DataUrl("https://example.com/a.png").has_value());

    EXPECT_EQ(imageMimeTypeForPath("assets/images/A.JPEG"), "image/jpeg");
    EXPECT_EQ(imageMimeTypeForPath("notes.txt"), "application/octet-stream");
    EXPECT_EQ(bytesFromJson(boost::json::array{0, 255, 65}), std::string("\0\xff" "A", 3));
    EXPECT_FALSE(bytesFromJson(boost::json::array{256}).has_value());

    const std::int64_t may1 = 1714569330000;  // 2024-05-01T13:15:30Z
    EXPECT_EQ(investigationArchiveFileName("  Case #7: Ünited ", may1), "case-7-nited-20240501-131530.zip");
    EXPECT_EQ(investigationArchiveFileName("", may1), "zarev-investigation-20240501-131530.zip");
    EXPECT_EQ(workspacePackageFileName("Workspace 2", may1), "workspace-2-20240501-131530.zarev-workspace.zip");
}

TEST(StoredFiles, InlinePicturesMoveOutToStoredFilesAndComeBack) {
    SessionHarness h;
    h.openCase();
    h.state.customElements = {image("el-1", "Wire transfer (1).JPG", "data:image/jpeg;base64,iVBORw0KGgpwaXhlbHM="),
                              image("el-2", "kept", "data:image/png;base64,AAAA", "assets/images/kept.png"),
                              image("el-3", "broken", "data:image/png;base64,AAAA")};
    h.host.respondWith("zarev_store_investigation_file", [](const boost::json::object& args) {
        if (args.at("fileName") == "broken.png") return bridge::CommandOutcome::failure("Disk full.");
        return bridge::CommandOutcome::success(boost::json::object{{"path", "/cases/Case/assets/images/x"},
                                                                   {"relativePath", "assets\\images\\Wire-transfer-1-.JPG"},
                                                                   {"fileName", "Wire-transfer-1-.JPG"},
                                                                   {"savedAt", "1714521600"}});
    });
    int stored = -1;
    externalizeInvestigationImageAssetsForCurrentState(
        &h.host, h.state, [&](std::string_view line) { h.logs.emplace_back(line); }, [&](int n) { stored = n; });
    h.scheduler.runPosted();
    EXPECT_EQ(stored, 1);
    const auto calls = h.host.callsOf("zarev_store_investigation_file");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0]->args.at("investigationPath"), "/cases/Case");
    EXPECT_EQ(calls[0]->args.at("targetKind"), "image");
    EXPECT_EQ(decodeBase64(calls[0]->args.at("bytes").as_string()), kPng);
    const CustomElement& moved = h.state.customElements[0];
    EXPECT_EQ(moved.imagePath, "assets/images/Wire-transfer-1-.JPG");
    EXPECT_EQ(moved.imageName, "Wire-transfer-1-.JPG");
    EXPECT_EQ(moved.imageMimeType, "image/jpeg");
    EXPECT_EQ(h.logs, (std::vector<std::string>{"Could not externalize investigation image asset."}));

    // Opened again: the stored pictures are read back; a missing one stays without source.
    h.logs.clear();
    h.state.customElements = {image("el-1", "a.png", "", "assets/images/a.png"),
                              image("el-2", "gone.png", "", "assets/images/gone.png")};
    h.state.ui.elementImageCache["el-1"] = nullptr;
    h.host.respondWith("zarev_read_investigation_file", [&](const boost::json::object& args) {
        if (args.at("relativePath") == "assets/images/gone.png") {
            return bridge::CommandOutcome::failure("Investigation file was not found.");
        }
        return bridge::CommandOutcome::success(boost::json::value(boost::json::string(kPng)));
    });
    int loaded = -1;
    resolveInvestigationImageAssetsForCurrentState(
        &h.host, h.state, nullptr, [&](std::string_view line) { h.logs.emplace_back(line); },
        [&](int n) { loaded = n; });
    h.scheduler.runPosted();
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(h.state.customElements[0].imageSrc, "data:image/png;base64,iVBORw0KGgpwaXhlbHM=");
    EXPECT_EQ(h.state.customElements[1].imageSrc, "");
    EXPECT_TRUE(h.state.ui.elementImageCache.empty());
    EXPECT_EQ(h.logs, (std::vector<std::string>{"Could not load investigation image asset."}));
}

TEST(StoredFiles, ExportsGoThroughTheSaveDialog) {
    SessionHarness h;
    h.openCase();
    std::vector<ExportOutcome> outcomes;
    auto keep = [&](ExportOutcome outcome) { outcomes.push_back(std::move(outcome)); };
    exportTextToInvestigationFile(&h.host, h.state, "a,b\n", "  ", " csv ", " graphs ", keep);
    exportTextToInvestigationFile(&h.host, h.state, "a,b\n", "t.csv", "csv", "", keep);
    exportTextToInvestigationFile(&h.host, h.state, "a,b\n", "t.csv", "CSV", "", keep);
    h.host.respond("zarev_export_file", "/exports/zarev-export.csv");
    h.host.respond("zarev_export_file", nullptr);
    h.host.fail("zarev_export_file", "Only CSV and PNG exports are supported.");
    exportTextToInvestigationFile(nullptr, h.state, "a", "t.csv", "csv", "", keep);

    const auto calls = h.host.callsOf("zarev_export_file");
    EXPECT_EQ(calls[0]->args.at("defaultFileName"), "zarev-export");
    EXPECT_EQ(calls[0]->args.at("fileKind"), "csv");
    EXPECT_EQ(calls[0]->args.at("exportCategory"), "graphs");
    EXPECT_EQ(decodeBase64(calls[0]->args.at("bytes").as_string()), "a,b\n");
    ASSERT_EQ(outcomes.size(), 4u);
    EXPECT_EQ(outcomes[0].path, "/exports/zarev-export.csv");
    EXPECT_TRUE(outcomes[1].canceled);
    EXPECT_EQ(outcomes[2].error, "Only CSV and PNG exports are supported.");
    EXPECT_TRUE(outcomes[3].path.empty() && !outcomes[3].canceled && outcomes[3].error.empty());
}

TEST(StoredFiles, WithoutAnOpenInvestigationNothingIsStoredOrRead) {
    SessionHarness h;
    bool answered = false;
    storeBytesInInvestigationFile(&h.host, h.state, "x", "a.txt", "", [&](auto result) {
        answered = true;
        EXPECT_FALSE(result.value.has_value());
        EXPECT_FALSE(result.failed());
    });
    h.state.io.investigationPath = "/cases/Case";
    readInvestigationFileBytes(&h.host, h.state, "../secret", [&](auto result) { EXPECT_FALSE(result.value); });
    EXPECT_TRUE(answered);
    EXPECT_TRUE(h.host.calls.empty());
}

}  // namespace
}  // namespace zarev::wb
