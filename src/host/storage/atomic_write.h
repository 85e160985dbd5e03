#pragma once
// Every Host write: a flushed temporary sibling that replaces the target, with
// the previous file moved aside to a backup name until the new one is in place.

#include "host/storage/fs_util.h"

#include <functional>
#include <span>
#include <string_view>

namespace zarev::host {

// "." + name + "." + pid + "." + nanoseconds + "." + suffix [+ "." + attempt],
// beside `target`, at a name where nothing exists yet.
fs::path allocateTemporarySibling(const fs::path& target, std::string_view suffix);

// Writes `bytes` to `target` so that the target holds either its previous content
// or all of `bytes`, never a mix. `label` names the file in messages.
void writeFileAtomically(const fs::path& target, std::string_view bytes, std::string_view label);
// The same for content given as consecutive pieces.
void writeFileAtomically(const fs::path& target, std::span<const std::string_view> pieces, std::string_view label);

// The same, with `check` run on this thread while the content is written and
// flushed on another. The target is replaced only after `check` returned;
// when it throws, the temporary file is removed and its error is the one
// raised, before any error of the write.
void writeFileAtomicallyWhileChecking(const fs::path& target, std::string_view bytes, std::string_view label,
                                      const std::function<void()>& check);

// Moves `temporary` to `target`, keeping the previous target under a backup name
// until the move succeeded.
void replaceWithBackup(const fs::path& target, const fs::path& temporary, std::string_view label);

}  // namespace zarev::host
