/*
 * Maps an export's file kind and category to a fixed folder under the investigation folder,
 * creates that folder on demand, and puts an exact extension on an export's file name.
 * exportFolder chains exportFolderFor into createFolderInsideRoot and gives nullopt when there is
 * no root or no folder for the kind.
 */
#include "host/storage/export_folders.h"

#include "common/text.h"
#include "host/storage/investigation_layout.h"

namespace zarev::host {

std::optional<std::string_view> exportFolderFor(std::string_view fileKind, std::string_view category) {
    const std::string_view kind = trimWhitespace(fileKind);
    const std::string_view cat = trimWhitespace(category);
    // Matching is case-sensitive after trimming, so "CSV" gets nullopt; any csv category not named
    // here goes to transactions.
    if (kind == "csv") {
        if (cat == "graph" || cat == "graphs") return "exports/csv/graphs";
        if (cat == "label" || cat == "labels" || cat == "labelbook") return "exports/csv/labels";
        return "exports/csv/transactions";
    }
    if (kind == "png") return "exports/png";
    if (kind == "zip") {
        if (cat == "workspace" || cat == "workspaces") return "exports/workspaces";
        // Every zip category other than the workspace forms lands here; png ignores the category.
        return "exports/investigations";
    }
    return std::nullopt;
}

std::optional<fs::path> exportFolder(const std::optional<fs::path>& root, std::string_view fileKind,
                                     std::string_view category) {
    if (!root) return std::nullopt;
    const auto relative = exportFolderFor(fileKind, category);
    if (!relative) return std::nullopt;
    return createFolderInsideRoot(*root, *relative);
}

fs::path withExactExtension(const fs::path& chosen, std::string_view extension) {
    // extension() includes the dot and the test is exact, so "x.CSV" is rewritten to "x.csv";
    // replace_extension adds the dot itself.
    if (chosen.extension() == "." + std::string(extension)) return chosen;
    fs::path fixed = chosen;
    fixed.replace_extension(std::string(extension));
    return fixed;
}

}  // namespace zarev::host
