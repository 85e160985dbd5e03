#pragma once
// The investigation file: create an investigation folder, open one, save one.
// The content is the Workbench's app-state envelope; the Host checks it and
// writes it exactly as sent, never rewriting it.

#include "host/storage/authorized_roots.h"
#include "host/storage/recovery_journal.h"

#include <boost/json.hpp>

#include <optional>
#include <string>

namespace zarev::host {

inline constexpr std::uint64_t kInvestigationFileLimit = 104857600;  // 100 MiB
inline constexpr const char* kInvestigationFileName = "investigation.zarev";

struct InvestigationRecord {
    std::string path;  // canonical root
    std::string name;
    std::optional<std::string> snapshot;
    std::optional<std::string> savedAt;
    std::optional<RecoveryRecord> recovery;
};

// {path, name, snapshot, savedAt, recovery}, all five keys, in this order.
boost::json::value toJson(const InvestigationRecord& record);

// The investigation file of `root` under its current or an older name, in lookup order.
std::optional<fs::path> findInvestigationFile(const fs::path& root);

// Opens the investigation at `path`; only a successful open authorizes the folder.
InvestigationRecord openInvestigation(AuthorizedInvestigationRoots& roots, const std::string& path);
// The same, answered as the record's JSON, with the file's text read straight into it.
boost::json::value openInvestigationJson(AuthorizedInvestigationRoots& roots, const std::string& path);

// Creates the folder `name` inside the authorized parent and saves `snapshot` into it.
InvestigationRecord createInvestigation(AuthorizedInvestigationRoots& roots, const std::string& parentPath,
                                        const std::string& name, std::string_view snapshot);

// Checks `snapshot` and replaces investigation.zarev of the authorized folder atomically.
InvestigationRecord saveInvestigation(AuthorizedInvestigationRoots& roots, const std::string& path,
                                      std::string_view snapshot);

}  // namespace zarev::host
