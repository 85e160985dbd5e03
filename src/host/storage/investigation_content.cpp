/*
 * Decides whether an investigation file is valid: a JSON object whose workspaces list has 1 to
 * kInvestigationMaxWorkspaces entries, each an object with a unique integer id above 0 and a
 * snapshot string that passes its own scan, plus an activeWorkspaceId equal to one of those ids.
 * checkInvestigationContent first asks for a verdict from a streaming pass, where QuickJsonEvents
 * drives InvestigationHandler, or boost::json's basic_parser drives the same handler when that
 * reader gives no answer. Snapshot strings are fed piece by piece to a WorkspaceSnapshotScan as
 * they are unescaped. Only when the verdict is a fail does the reference check parse a full tree
 * and throw the message for the first rule broken.
 */
#include "host/storage/investigation_content.h"

#include "common/quick_json_events.h"
#include "host/storage/host_error.h"
#include "host/storage/json_checks.h"
#include "host/storage/json_scan.h"
#include "host/storage/snapshot_check.h"

#include <boost/json.hpp>
#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace zarev::host {

namespace {

namespace json = boost::json;

// Used only by the reference check; each message matches one test there, in the order the tests
// run.
const std::string kInvalidJson = "Investigation file contains invalid JSON.";
const std::string kNotObject = "Investigation file must contain a JSON object.";
const std::string kNoWorkspaceList = "Investigation file does not contain a Workspace list.";
const std::string kWorkspaceCount = "Investigation file must contain between 1 and " +
                                    std::to_string(kInvestigationMaxWorkspaces) + " Workspaces.";
const std::string kInvalidIdentity = "Investigation file contains an invalid Workspace identity.";
const std::string kDuplicateIdentity = "Investigation file contains duplicate Workspace identities.";
const std::string kMissingSnapshot = "Investigation file contains a missing Workspace snapshot.";
const std::string kInvalidActive = "Investigation file contains an invalid active Workspace.";
const std::string kUnknownActive = "Investigation file references an unknown active Workspace.";

constexpr std::string_view kKeyLabel = "Imported state";
constexpr std::string_view kWorkspacesKey = "workspaces";
constexpr std::string_view kActiveKey = "activeWorkspaceId";
constexpr std::string_view kIdKey = "id";
constexpr std::string_view kSnapshotKey = "snapshot";

// An empty list fails, as does one with more than the maximum.
bool workspaceCountAllowed(std::size_t count) { return count >= 1 && count <= kInvestigationMaxWorkspaces; }

// A workspace id: a JSON integer above 0. The parser gives integers that fit
// int64 as int64 and larger ones as uint64; anything written with a fraction or
// an exponent is a double.
bool workspaceId(const json::value* value, std::uint64_t& id) {
    if (!value) return false;
    // Ids of 0 and negative ids are refused; values above the int64 range come as uint64 and are
    // taken. A number such as 1.0 or 1e3 is a double and fails.
    if (value->is_int64() && value->get_int64() > 0) {
        id = static_cast<std::uint64_t>(value->get_int64());
        return true;
    }
    if (value->is_uint64() && value->get_uint64() > 0) {
        id = value->get_uint64();
        return true;
    }
    return false;
}

// The active workspace: a JSON integer of at least 0.
bool activeWorkspaceId(const json::value* value, std::uint64_t& id) {
    if (!value) return false;
    // Unlike a workspace id, 0 is accepted here, but no workspace id can be 0, so an active 0
    // always ends as an unknown active Workspace.
    if (value->is_int64() && value->get_int64() >= 0) {
        id = static_cast<std::uint64_t>(value->get_int64());
        return true;
    }
    if (value->is_uint64()) {
        id = value->get_uint64();
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// The streaming pass. It follows the top-level members `workspaces` and
// `activeWorkspaceId` and, inside the workspace list, each entry's `id` and
// `snapshot`; every snapshot string is fed, piece by piece as the parser
// unescapes it, to a streaming snapshot scan. Repeated keys behave as in the
// parsed tree: a later member replaces what an earlier one of the same key left.

class InvestigationHandler {
public:
    // Set to the largest size_t so that basic_parser imposes no length limit of its own on arrays,
    // objects, strings or keys.
    static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

    explicit InvestigationHandler(detail::WorkspaceSnapshotScan* snapshots) : snapshots_(snapshots) {}

    // Both callers run this before parsing, so every verdict starts from an empty state.
    void reset() {
        scan_.reset();
        rootIsObject_ = false;
        top_ = Top::Other;
        workspaceListSeen_ = false;
        workspaces_.clear();
        activeValid_ = false;
        active_ = 0;
        entryMember_ = EntryMember::Other;
        streaming_ = false;
    }

    // Tests the rules in the reference check's order; the duplicate search is linear per entry,
    // which stays small because the count is bounded first.
    bool passes() const {
        if (!rootIsObject_ || !scan_.passed()) return false;
        if (!workspaceListSeen_ || !workspaceCountAllowed(workspaces_.size())) return false;
        std::vector<std::uint64_t> ids;
        ids.reserve(workspaces_.size());
        for (const auto& workspace : workspaces_) {
            if (!workspace.idValid) return false;
            if (std::find(ids.begin(), ids.end(), workspace.id) != ids.end()) return false;
            ids.push_back(workspace.id);
            if (workspace.snapshot != SnapshotState::Passed) return false;
        }
        return activeValid_ && std::find(ids.begin(), ids.end(), active_) != ids.end();
    }

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }

    bool on_object_begin(json::error_code&) {
        // Checked before beginContainer, so a depth of 0 means this object is the document root.
        if (scan_.openContainers() == 0) rootIsObject_ = true;
        // Also checked before the new container opens, so the depth still describes the list and
        // an object element starts a new entry.
        if (context() == At::Entry) workspaces_.emplace_back();
        scan_.beginContainer(true);
        return true;
    }
    bool on_object_end(std::size_t, json::error_code&) {
        scan_.endContainer();
        return true;
    }
    bool on_array_begin(json::error_code&) {
        switch (context()) {
            case At::TopMember:
                // Only an array as the value of the top-level workspaces key counts as the list;
                // an object there leaves the flag false, as on_key set it.
                if (top_ == Top::Workspaces) workspaceListSeen_ = true;
                break;
            case At::Entry:
                // A nested array is still an entry, so it counts toward the number of workspaces
                // and later fails as an invalid identity.
                workspaces_.emplace_back();
                break;
            default:
                break;
        }
        scan_.beginContainer(false);
        return true;
    }
    bool on_array_end(std::size_t, json::error_code&) {
        scan_.endContainer();
        return true;
    }

    bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
        // key_ collects the pieces of a long or escaped key; on_key hands over the last piece and
        // gets the whole key.
        key_.part(s);
        return true;
    }
    bool on_key(json::string_view s, std::size_t, json::error_code&) {
        const std::string_view key = key_.finish(s);
        scan_.key(key);
        const std::size_t open = scan_.openContainers();
        // At depth 1 this is a key of the root object. Clearing state here makes a later duplicate
        // key win: a second "workspaces" discards the entries of the first.
        if (open == 1) {
            top_ = Top::Other;
            if (key == kWorkspacesKey) {
                top_ = Top::Workspaces;
                workspaceListSeen_ = false;
                workspaces_.clear();
            } else if (key == kActiveKey) {
                top_ = Top::Active;
                activeValid_ = false;
            }
        } else if (open == 3 && inWorkspaceList()) {
            entryMember_ = EntryMember::Other;
            if (key == kIdKey) {
                entryMember_ = EntryMember::Id;
                workspaces_.back().idValid = false;
            } else if (key == kSnapshotKey) {
                entryMember_ = EntryMember::Snapshot;
                workspaces_.back().snapshot = SnapshotState::Missing;
            }
        }
        return true;
    }

    bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
        // A long snapshot string arrives in pieces: begin is called once, on the first piece, and
        // every piece is fed.
        if (isSnapshotValue()) {
            if (!streaming_) {
                snapshots_->begin();
                streaming_ = true;
            }
            snapshots_->feed(s);
        }
        return true;
    }
    bool on_string(json::string_view s, std::size_t, json::error_code&) {
        if (isSnapshotValue()) {
            // A string that comes in a single event has had no part before it, so begin happens
            // here.
            if (!streaming_) snapshots_->begin();
            snapshots_->feed(s);
            streaming_ = false;
            // Clearing streaming_ first lets the next entry's snapshot begin afresh.
            workspaces_.back().snapshot = snapshots_->finish() ? SnapshotState::Passed : SnapshotState::Failed;
        } else {
            otherScalar();
        }
        scan_.scalar();
        return true;
    }
    bool on_number_part(json::string_view, json::error_code&) { return true; }
    bool on_int64(std::int64_t i, json::string_view, json::error_code&) {
        // For a negative value nonNegative is false, and the cast value is never used as an id.
        integer(i >= 0, static_cast<std::uint64_t>(i));
        return true;
    }
    bool on_uint64(std::uint64_t u, json::string_view, json::error_code&) {
        integer(true, u);
        return true;
    }
    // Doubles, bools and nulls are never valid ids or actives; after the reset in on_key, "id":
    // 1.0 leaves idValid false.
    bool on_double(double, json::string_view, json::error_code&) { return scalarEvent(); }
    bool on_bool(bool, json::error_code&) { return scalarEvent(); }
    bool on_null(json::error_code&) { return scalarEvent(); }
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }

private:
    enum class Top { Other, Workspaces, Active };
    enum class EntryMember { Other, Id, Snapshot };
    enum class SnapshotState { Missing, Passed, Failed };
    // Where the value at hand sits.
    enum class At { Elsewhere, TopMember, Entry, EntryMember };

    struct Workspace {
        bool idValid = false;
        std::uint64_t id = 0;
        SnapshotState snapshot = SnapshotState::Missing;
    };

    bool inWorkspaceList() const { return top_ == Top::Workspaces && workspaceListSeen_; }

    // Depth tells where the value sits. In {"workspaces":[{"id":3}]} the 3 arrives with three
    // containers open, inside an object, so it is an EntryMember. An array root at depth 1 is
    // Elsewhere.
    At context() const {
        const std::size_t open = scan_.openContainers();
        if (open == 1) return scan_.insideObject() ? At::TopMember : At::Elsewhere;
        if (!inWorkspaceList()) return At::Elsewhere;
        if (open == 2) return At::Entry;
        if (open == 3 && scan_.insideObject()) return At::EntryMember;
        return At::Elsewhere;
    }

    bool isSnapshotValue() const {
        // A string nested deeper, such as the one in "snapshot": ["x"], has depth 4 and leaves the
        // snapshot Missing.
        return entryMember_ == EntryMember::Snapshot && context() == At::EntryMember;
    }

    // A non-negative integer or not; `value` holds it when it is one.
    void integer(bool nonNegative, std::uint64_t value) {
        switch (context()) {
            case At::TopMember:
                if (top_ == Top::Active) {
                    activeValid_ = nonNegative;
                    // Any uint64 reaches here with nonNegative true.
                    active_ = value;
                }
                break;
            case At::Entry:
                // A bare number in the list is an entry with no valid id.
                workspaces_.emplace_back();
                break;
            case At::EntryMember:
                if (entryMember_ == EntryMember::Id) {
                    // Zero is refused here as in workspaceId.
                    workspaces_.back().idValid = nonNegative && value > 0;
                    workspaces_.back().id = value;
                }
                break;
            default:
                break;
        }
        scan_.scalar();
    }

    // Any other scalar: it only ever counts as a workspace entry that is not an object.
    void otherScalar() {
        // Also reached for strings that are not snapshot values.
        if (context() == At::Entry) workspaces_.emplace_back();
    }
    bool scalarEvent() {
        otherScalar();
        scan_.scalar();
        return true;
    }

    // Tracks open containers, whether the innermost one is an object, and each key; passes() also
    // requires its own verdict.
    detail::NestingAndKeyScan scan_;
    detail::PartJoiner key_;
    // Not owned; it points to the scan the caller created, which outlives the parse.
    detail::WorkspaceSnapshotScan* snapshots_;
    bool rootIsObject_ = false;
    Top top_ = Top::Other;
    // The last `workspaces` member is a list, and its entries so far.
    bool workspaceListSeen_ = false;
    std::vector<Workspace> workspaces_;
    bool activeValid_ = false;
    std::uint64_t active_ = 0;
    EntryMember entryMember_ = EntryMember::Other;
    // Whether begin has been called for the snapshot string in progress.
    bool streaming_ = false;
};

}  // namespace

namespace detail {

namespace {

// From this size on, snapshots are scanned on a second thread while the file
// is read on.
constexpr std::size_t kScanBesideMinimum = std::size_t(4) << 20;

}  // namespace

// nullopt means the quick reader gave no answer (read returned false), and the caller falls back
// to basic_parser. The snapshot scan runs beside the read on a second thread from 4 MiB of text.
std::optional<bool> quickInvestigationContentPasses(std::string_view text) {
    // The reader checks each string's UTF-8 before it ends, and stops when
    // one is not valid.
    WorkspaceSnapshotScan snapshots(text.size() >= kScanBesideMinimum, true);
    InvestigationHandler handler(&snapshots);
    handler.reset();
    if (!QuickJsonEvents<InvestigationHandler>(text, kJsonParserDepthLimit, handler).read()) return std::nullopt;
    return handler.passes();
}

void referenceCheckInvestigationContent(std::string_view text, SnapshotCheck snapshotCheck) {
    json::value root;
    // A monotonic resource releases everything at once when the tree goes, which suits a tree
    // parsed once and dropped.
    if (!parseHostJson(text, root, json::make_shared_resource<json::monotonic_resource>())) fail(kInvalidJson);
    const json::object* content = root.if_object();
    if (!content) fail(kNotObject);
    checkNestingDepth(root);
    checkProtectedKeys(root, kKeyLabel);
    const json::value* list = content->if_contains(kWorkspacesKey);
    if (!list || !list->is_array()) fail(kNoWorkspaceList);
    const json::array& workspaces = list->get_array();
    if (!workspaceCountAllowed(workspaces.size())) fail(kWorkspaceCount);
    std::vector<std::uint64_t> ids;
    for (const json::value& entry : workspaces) {
        const json::object* workspace = entry.if_object();
        std::uint64_t id = 0;
        // A non-object entry gives a null member and fails here, so the dereference of workspace
        // below only happens for objects.
        if (!workspaceId(workspace ? workspace->if_contains(kIdKey) : nullptr, id)) fail(kInvalidIdentity);
        if (std::find(ids.begin(), ids.end(), id) != ids.end()) fail(kDuplicateIdentity);
        ids.push_back(id);
        const json::value* snapshot = workspace->if_contains(kSnapshotKey);
        if (!snapshot || !snapshot->is_string()) fail(kMissingSnapshot);
        // Snapshots are checked in list order, each after its own id has passed.
        snapshotCheck(snapshot->get_string());
    }
    std::uint64_t active = 0;
    if (!activeWorkspaceId(content->if_contains(kActiveKey), active)) fail(kInvalidActive);
    if (std::find(ids.begin(), ids.end(), active) == ids.end()) fail(kUnknownActive);
}

// The same handler runs under basic_parser when the quick reader gives no answer.
bool investigationContentPasses(std::string_view text) {
    if (auto quick = quickInvestigationContentPasses(text)) return *quick;
    WorkspaceSnapshotScan snapshots(text.size() >= kScanBesideMinimum);
    json::basic_parser<InvestigationHandler> parser(hostJsonParseOptions(), &snapshots);
    parser.handler().reset();
    json::error_code ec;
    // With more set to false the text must hold the whole document; used equal to the size shows
    // nothing follows it.
    const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    return !ec && used == text.size() && parser.handler().passes();
}

}  // namespace detail

void checkInvestigationContent(std::string_view text) {
    // A passing file returns here without being built into a tree; the reference check runs only
    // to name a failure.
    if (detail::investigationContentPasses(text)) return;
    // Name the first failure. Snapshots go through their own fast check first.
    detail::referenceCheckInvestigationContent(text, &checkWorkspaceSnapshot);
}

}  // namespace zarev::host
