#pragma once
// What the snapshot operations need from the rest of the Workbench. Every
// member is optional: without it the operation does without (the system clock,
// no timers to cancel, the pass-through evidence rules, no text edit, no graph
// rebuild, no status line).

#include <functional>
#include <string_view>

namespace zarev::wb {

class Scheduler;
class AttributionEvidenceSeam;
struct RichTextCleaner;
struct State;

struct ProjectEnvironment {
    // The current time and the timers a reset of the project data cancels.
    Scheduler* scheduler = nullptr;
    const AttributionEvidenceSeam* attribution = nullptr;
    const RichTextCleaner* richText = nullptr;
    // Writing: push an open text-annotation edit into the state. Loading: end
    // it without recording history.
    std::function<void(State&)> flushTextEdit;
    // The last step of a load: push the settings into the controls, resolve the
    // image annotations' stored files and rebuild the graph keeping the stored
    // layout, recording history unless `silent`.
    std::function<void(State&, bool silent)> afterLoad;
    // The status line (StatusMessages::setStatus in the shell).
    std::function<void(std::string_view message)> setStatus;
};

}  // namespace zarev::wb
