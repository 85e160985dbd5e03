// Reading an envelope's text into a tree, the active workspace's snapshot
// parsed on the way instead of kept as a string.

#include "workbench/workspaces/app_envelope.h"

#include "common/quick_json_events.h"
#include "workbench/core/constants.h"

#include <boost/json/value_stack.hpp>

#include <memory>
#include <optional>
#include <set>
#include <string>

namespace zarev::wb {

namespace {

namespace json = boost::json;

// Builds the tree from the quick reader's events as the parser's own handler
// does, following the path to each workspace's `id` and `snapshot`.
class EnvelopeBuilder {
public:
    EnvelopeBuilder(json::storage_ptr storage, std::size_t textSize) : strings_(textSize), textSize_(textSize) {
        stack_.reset(std::move(storage));
    }

    // The snapshot diverted into a parse, with the index of its workspace.
    bool diverted() const { return divertedIndex_.has_value(); }
    std::size_t divertedIndex() const { return *divertedIndex_; }
    // A key the reading follows was written twice: which member the tree
    // keeps is the parser's choice, so the diversion cannot be relied on.
    bool unsure() const { return unsure_; }
    std::unique_ptr<PreparsedWorkspaceSnapshot> takeSnapshot() { return std::move(snapshot_); }

    json::value release() { return stack_.release(); }

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }
    bool on_object_begin(json::error_code&) {
        beginContainer(true);
        return true;
    }
    bool on_object_end(std::size_t members, json::error_code&) {
        endContainer();
        stack_.push_object(members);
        return true;
    }
    bool on_array_begin(json::error_code&) {
        beginContainer(false);
        return true;
    }
    bool on_array_end(std::size_t elements, json::error_code&) {
        endContainer();
        stack_.push_array(elements);
        return true;
    }
    bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
        keyParts_.append(s.data(), s.size());
        stack_.push_chars(s);
        return true;
    }
    bool on_key(json::string_view s, std::size_t, json::error_code&) {
        if (keyParts_.empty()) {
            noteKey(std::string_view(s.data(), s.size()));
        } else {
            keyParts_.append(s.data(), s.size());
            noteKey(keyParts_);
            keyParts_.clear();
        }
        stack_.push_key(s);
        return true;
    }
    // A string that comes in parts is gathered here and pushed whole, in a
    // buffer sized once for the longest string the text can hold; the
    // diverted snapshot goes to its parse instead.
    bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
        if (armed_) startDiversion();
        if (diverting_) {
            snapshot_->textSize += s.size();
            if (parser_) {
                parser_->write(std::string_view(s.data(), s.size()));
            } else {
                gatherer_->write(std::string_view(s.data(), s.size()));
            }
            return true;
        }
        strings_.part(std::string_view(s.data(), s.size()));
        return true;
    }
    bool on_string(json::string_view s, std::size_t, json::error_code&) {
        if (armed_ && !s.empty()) startDiversion();
        armed_ = false;
        if (diverting_) {
            snapshot_->textSize += s.size();
            if (parser_) {
                snapshot_->parsed = parser_->finish(std::string_view(s.data(), s.size()));
                parser_.reset();
            } else {
                snapshot_->parsed = gatherer_->finish(std::string_view(s.data(), s.size()));
                gatherer_.reset();
            }
            diverting_ = false;
            divertedIndex_ = entryIndex_;
            scalar();
            stack_.push_string(json::string_view());
            return true;
        }
        scalar();
        strings_.push(stack_, std::string_view(s.data(), s.size()));
        return true;
    }
    bool on_int64(std::int64_t i, json::string_view, json::error_code&) {
        if (depth_ == 1 && rootKey_ == "appVersion") version_ = i;
        if (depth_ == 1 && rootKey_ == "activeWorkspaceId") active_ = i;
        if (inEntry() && entryKey_ == "id") entryId_ = i;
        scalar();
        stack_.push_int64(i);
        return true;
    }
    bool on_uint64(std::uint64_t u, json::string_view, json::error_code&) {
        scalar();
        stack_.push_uint64(u);
        return true;
    }
    bool on_double(double d, json::string_view, json::error_code&) {
        scalar();
        stack_.push_double(d);
        return true;
    }
    bool on_bool(bool b, json::error_code&) {
        scalar();
        stack_.push_bool(b);
        return true;
    }
    bool on_null(json::error_code&) {
        scalar();
        stack_.push_null();
        return true;
    }

private:
    bool inEntry() const { return depth_ == 3 && entryOpen_; }

    void noteKey(std::string_view key) {
        if (depth_ == 1) {
            rootKey_.assign(key);
            const bool followed = key == "appVersion" || key == "activeWorkspaceId" || key == "workspaces";
            if (followed && !rootKeys_.insert(rootKey_).second) unsure_ = true;
            if (key == "workspaces" && !version_) version_ = -1;  // the version must come first
            return;
        }
        if (!inEntry()) return;
        entryKey_.assign(key);
        if (key != "snapshot") return;
        if (divertedEntry_) unsure_ = true;  // a second snapshot in the diverted workspace
        armed_ = !divertedIndex_ && !diverting_ && version_ == APP_STORAGE_VERSION && active_ && entryId_ &&
                 *entryId_ == *active_ && !unsure_;
    }

    // A value that is not a container, or a string, ends where it begins.
    void scalar() {
        armed_ = false;
        if (depth_ == 2 && listOpen_) ++entryIndex_;
    }

    void beginContainer(bool object) {
        armed_ = false;
        if (depth_ == 1) listOpen_ = !object && rootKey_ == "workspaces";
        if (depth_ == 2 && listOpen_) {
            ++entryIndex_;
            entryOpen_ = object;
            entryId_.reset();
            entryKey_.clear();
        }
        ++depth_;
    }

    void endContainer() {
        armed_ = false;
        --depth_;
        if (depth_ == 2 && entryOpen_) {
            entryOpen_ = false;
            divertedEntry_ = false;
        }
        if (depth_ == 1) listOpen_ = false;
    }

    // A long text is gathered while a helper thread parses its front, and
    // the rest is then read in two parts on both threads; a short one is
    // parsed part by part as it comes.
    void startDiversion() {
        armed_ = false;
        diverting_ = true;
        snapshot_ = std::make_unique<PreparsedWorkspaceSnapshot>();
        snapshot_->arena = std::make_unique<SnapshotArena>();
        if (textSize_ >= kGatherFrom) {
            // The reader checks the string's UTF-8 before its last part
            // arrives, and the whole reading fails when it is not valid.
            gatherer_ = std::make_unique<GatheredSnapshotParser>(textSize_, *snapshot_->arena, true);
        } else {
            parser_ = std::make_unique<SnapshotTextParser>(json::storage_ptr(snapshot_->arena.get()));
        }
        divertedEntry_ = true;
    }

    static constexpr std::size_t kGatherFrom = std::size_t(8) << 20;

    json::value_stack stack_;
    WholeStrings strings_;
    std::string keyParts_;

    std::size_t depth_ = 0;
    std::string rootKey_;
    std::set<std::string> rootKeys_;
    std::optional<std::int64_t> version_;
    std::optional<std::int64_t> active_;
    bool listOpen_ = false;
    bool entryOpen_ = false;
    std::size_t entryIndex_ = static_cast<std::size_t>(-1);  // the first element makes it 0
    std::optional<std::int64_t> entryId_;
    std::string entryKey_;

    bool armed_ = false;
    bool divertedEntry_ = false;
    bool unsure_ = false;
    std::optional<std::size_t> divertedIndex_;
    std::unique_ptr<PreparsedWorkspaceSnapshot> snapshot_;
    std::unique_ptr<SnapshotTextParser> parser_;
    bool diverting_ = false;
    std::size_t textSize_;
    std::unique_ptr<GatheredSnapshotParser> gatherer_;
};

// The string left in place of the diverted snapshot, or null when the tree
// holds none there.
const json::value* placeholderIn(const json::value& root, std::size_t index) {
    const auto* envelope = root.if_object();
    const auto* list = envelope != nullptr ? envelope->if_contains("workspaces") : nullptr;
    const auto* items = list != nullptr ? list->if_array() : nullptr;
    if (items == nullptr || index >= items->size()) return nullptr;
    const auto* entry = (*items)[index].if_object();
    const auto* snapshot = entry != nullptr ? entry->if_contains("snapshot") : nullptr;
    if (snapshot == nullptr || !snapshot->is_string() || !snapshot->get_string().empty()) return nullptr;
    return snapshot;
}

}  // namespace

std::optional<EnvelopeTextTree> readEnvelopeText(std::string_view text, std::size_t maxDepth,
                                                 json::storage_ptr storage) {
    EnvelopeBuilder builder(storage, text.size());
    if (!QuickJsonEvents<EnvelopeBuilder>(text, maxDepth, builder).read()) return std::nullopt;
    EnvelopeTextTree read;
    read.root = builder.release();
    if (!builder.diverted()) return read;
    const json::value* placeholder = builder.unsure() ? nullptr : placeholderIn(read.root, builder.divertedIndex());
    if (placeholder == nullptr) {
        // Read again, keeping every string.
        read.root = nullptr;
        std::optional<json::value> plain = quickParseJson(text, maxDepth, std::move(storage));
        if (!plain) return std::nullopt;
        read.root = std::move(*plain);
        return read;
    }
    read.activeSnapshot = builder.takeSnapshot();
    read.activeSnapshot->placeholder = placeholder;
    return read;
}

}  // namespace zarev::wb
