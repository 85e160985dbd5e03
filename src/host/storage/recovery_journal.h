#pragma once
// The recovery journal: the Workbench's unsaved state, written between saves to
// .zarev/recovery-journal.json under a revision protocol. A stale write (lower
// revision) is ignored and a conditional delete needs the exact revision, so a
// journal newer than the last save is never lost.

#include "host/storage/authorized_roots.h"

#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarev::host {

inline constexpr std::uint64_t kRecoveryJournalLimit = 105906176;   // 101 MiB
inline constexpr std::uint64_t kRecoverySnapshotLimit = 104857600;  // 100 MiB

struct RecoveryRecord {
    std::string investigationName;
    std::optional<std::string> canonicalSavedAt;
    std::string recoverySavedAt;
    std::uint64_t dirtyRevision = 0;
    std::string snapshot;  // compact JSON, object keys sorted
};

boost::json::value toJson(const RecoveryRecord& record);

fs::path recoveryJournalPath(const fs::path& root);

// The journal of the canonical `root`, or nullopt when there is none. Fails with
// the journal's message when it exists but is unusable.
std::optional<RecoveryRecord> readRecoveryJournal(const fs::path& root);

// The revision the journal of `root` holds, as readRecoveryJournal would give
// it, without keeping its snapshot; nullopt when there is none.
std::optional<std::uint64_t> readRecoveryJournalRevision(const fs::path& root);

namespace detail {
// The revision of a journal text when one streaming pass can vouch that the
// full read would accept it; nothing when only the full read can tell.
std::optional<std::uint64_t> quickJournalRevision(std::string_view text);
}  // namespace detail

// Writes the journal for `dirtyRevision` unless the stored one is newer, in
// which case the stored record is returned and nothing is written.
RecoveryRecord writeRecoveryJournal(AuthorizedInvestigationRoots& roots, const std::string& path,
                                    const std::string& snapshot, std::uint64_t dirtyRevision);

// The same write, answered as the recovery record's JSON without keeping a
// second copy of the snapshot text.
boost::json::value writeRecoveryJournalJson(AuthorizedInvestigationRoots& roots, const std::string& path,
                                            std::string_view snapshot, std::uint64_t dirtyRevision);

// Deletes the journal; with `expectedDirtyRevision` only when it holds exactly
// that revision. True when a journal was deleted.
bool deleteRecoveryJournal(AuthorizedInvestigationRoots& roots, const std::string& path,
                           std::optional<std::uint64_t> expectedDirtyRevision);

}  // namespace zarev::host
