/*
 * Checks a workspace snapshot text against size, JSON validity, nesting, protected keys,
 * attribution evidence, list lengths and metadata entry counts. checkWorkspaceSnapshot first runs
 * a streaming pass (SnapshotHandler) that counts list elements and metadata entries and captures
 * only the two attribution members as trees; passing it accepts the text, otherwise the reference
 * check parses the whole tree and fails with the specific message. WorkspaceSnapshotScan runs the
 * same streaming pass over pieces, optionally on a second thread fed by a bounded queue of 1 MiB
 * parts; begin, feed and finish are called in that order.
 */
#include "host/storage/snapshot_check.h"

#include "host/storage/host_error.h"
#include "host/storage/json_checks.h"
#include "host/storage/json_scan.h"
#include "host/storage/size_text.h"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace zarev::host {

namespace {

namespace json = boost::json;

const std::string kInvalidJson = "Workspace snapshot is invalid JSON.";
const std::string kNotObject = "Workspace snapshot must contain a JSON object.";
const std::string kEvidenceInvalid = "Workspace attribution evidence is invalid.";
const std::string kEvidenceIdentity = "Workspace attribution evidence identity is inconsistent.";
const std::string kEvidenceMissing = "Workspace attribution state references missing evidence.";
const std::string kMetadataTooLarge = "Workspace snapshot metadata is too large.";
// Built during static initialisation from the shared metadata limit.
const std::string kMetadataTooMany =
    "Workspace snapshot metadata exceeds " + std::to_string(kWorkspaceMaxMetadataEntries) + " entries.";

constexpr std::string_view kSizeLabel = "Workspace snapshot";
constexpr std::string_view kKeyLabel = "Imported state";
constexpr std::string_view kPackageKey = "attributionEvidencePackage";
constexpr std::string_view kStateKey = "attributionState";

struct ListLimit {
    std::string_view key;
    std::uint64_t max;
};
// Order here is the index into the handler's lists_ array.
constexpr std::array<ListLimit, 3> kListLimits{{
    {"datasets", kWorkspaceMaxDatasets},
    {"transactions", kWorkspaceMaxTransactions},
    {"customElements", kWorkspaceMaxCustomElements},
}};

// Order here is the index into the handler's metadata_ array; entries of all twelve maps count
// against one shared limit.
constexpr std::array<std::string_view, 12> kMetadataMaps{
    "labels",      "csvLabels",     "nodeNotes",          "manualNodes",        "nodeChains",  "nodeNetworks",
    "nodePositions", "nodeStyleOverrides", "edgeStyleOverrides", "hiddenNodes", "hiddenEdgeRules", "tokenPalette",
};

// Reference fields are recognised by key at any depth inside the attribution package and the
// attribution state.
constexpr std::array<std::string_view, 4> kSingleEvidenceFields{
    "currentEvidenceId", "selectedEvidenceId", "previousEvidenceId", "resultingEvidenceId"};
constexpr std::array<std::string_view, 5> kEvidenceListFields{
    "historyEvidenceIds", "candidateEvidenceIds", "acknowledgedEvidenceIds", "selectionUndoEvidenceIds",
    "selectionRedoEvidenceIds"};

// Linear search; -1 when the key is absent.
template <std::size_t N>
int indexOf(const std::array<std::string_view, N>& names, std::string_view key) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == key) return static_cast<int>(i);
    }
    return -1;
}

std::string tooManyMessage(const ListLimit& limit) {
    return "Workspace snapshot contains too many " + std::string(limit.key) + ". Maximum is " +
           std::to_string(limit.max) + ".";
}

// One evidence reference: null and "" name nothing; text must be a key of `versions`;
// anything else cannot be one.
bool namesKnownEvidence(const json::value& id, const json::object& versions) {
    if (id.is_null()) return true;
    if (const auto* text = id.if_string()) return text->empty() || versions.contains(*text);
    return false;
}

// A null list passes and a non-array fails; with versions holding key "a", the list ["a", null,
// ""] passes and ["b"] fails.
bool listNamesKnownEvidence(const json::value& list, const json::object& versions) {
    if (list.is_null()) return true;
    const auto* array = list.if_array();
    if (!array) return false;
    for (const auto& id : *array) {
        if (!namesKnownEvidence(id, versions)) return false;
    }
    return true;
}

// Every reference field anywhere below `value`.
bool referencesKnownEvidence(const json::value& value, const json::object& versions) {
    if (const auto* array = value.if_array()) {
        for (const auto& element : *array) {
            if (!referencesKnownEvidence(element, versions)) return false;
        }
        return true;
    }
    const auto* object = value.if_object();
    if (!object) return true;
    for (const auto& member : *object) {
        const std::string_view key = member.key();
        if (indexOf(kSingleEvidenceFields, key) >= 0 && !namesKnownEvidence(member.value(), versions)) return false;
        if (indexOf(kEvidenceListFields, key) >= 0 && !listNamesKnownEvidence(member.value(), versions)) return false;
        if (!referencesKnownEvidence(member.value(), versions)) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The streaming scan. One handler sees the whole snapshot and keeps only what
// the checks after the structural ones need: the lengths of the three lists, the
// entry counts of the metadata maps, and the (small) attribution package and
// attribution state as trees, so step 5 runs the very same code as the reference.

class SnapshotHandler {
public:
    // Every max_* limit is the widest size_t, so the parser refuses nothing by size; the byte
    // limit is checked before or while feeding.
    static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

    // Must run before each parse, since WorkspaceSnapshotScan reuses one handler for successive
    // snapshots.
    void reset() {
        scan_.reset();
        rootIsObject_ = false;
        member_ = Member{};
        lists_.fill(0);
        for (auto& map : metadata_) map.clear();
        for (auto& slot : captured_) slot = Captured{};
        capturing_ = false;
    }

    // Mirrors the reference check's order: structure, evidence, list lengths, then metadata
    // entries.
    bool passes() const {
        if (!rootIsObject_ || !scan_.passed()) return false;
        // Slot 0 is the package and slot 1 the state; a state without a package passes, as
        // attributionEvidenceFailure allows.
        if (captured_[0].present) {
            const json::value* state = captured_[1].present ? &captured_[1].value : nullptr;
            if (attributionEvidenceFailureFor(&captured_[0].value, state)) return false;
        }
        for (std::size_t i = 0; i < kListLimits.size(); ++i) {
            if (lists_[i] > kListLimits[i].max) return false;
        }
        std::uint64_t entries = 0;
        for (const auto& map : metadata_) entries += map.entries;
        // Counting every key as written gives an upper bound; only when it exceeds the limit are
        // distinct keys counted, since a map with keys a, a, b holds two entries in the parsed
        // tree.
        if (entries <= kWorkspaceMaxMetadataEntries) return true;
        // Repeated keys inside a map count once, as in the parsed tree.
        entries = 0;
        for (const auto& map : metadata_) entries += map.distinctEntries();
        return entries <= kWorkspaceMaxMetadataEntries;
    }

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }

    // forwarding() runs before beginContainer because it tests for depth one to see whether this
    // object is a captured member's own value.
    bool on_object_begin(json::error_code&) {
        if (scan_.openContainers() == 0) rootIsObject_ = true;
        forwarding();
        scan_.beginContainer(true);
        return true;
    }
    // After endContainer, depth one means the closed object was a top-level member's value, and n
    // is its member count as written, repeated keys included.
    bool on_object_end(std::size_t n, json::error_code&) {
        scan_.endContainer();
        if (capturing_) {
            stack_.push_object(n);
            endOfCapturedContainer();
        } else if (scan_.openContainers() == 1 && member_.metadata >= 0) {
            metadata_[member_.metadata].entries = n;
        }
        return true;
    }
    bool on_array_begin(json::error_code&) {
        forwarding();
        scan_.beginContainer(false);
        return true;
    }
    bool on_array_end(std::size_t n, json::error_code&) {
        scan_.endContainer();
        if (capturing_) {
            stack_.push_array(n);
            endOfCapturedContainer();
        } else if (scan_.openContainers() == 1 && member_.list >= 0) {
            lists_[member_.list] = n;
        }
        return true;
    }

    bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
        key_.part(s);
        if (capturing_) stack_.push_chars(s);
        return true;
    }
    // While capturing, only the final piece goes to the stack, since earlier pieces went through
    // push_chars.
    bool on_key(json::string_view s, std::size_t, json::error_code&) {
        const std::string_view key = key_.finish(s);
        if (capturing_) stack_.push_key(s);
        scan_.key(key);
        const std::size_t open = scan_.openContainers();
        if (open == 1) {
            selectMember(key);
        } else if (open == 2 && member_.metadata >= 0) {
            metadata_[member_.metadata].addKey(key);
        }
        return true;
    }

    bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
        if (forwarding()) stack_.push_chars(s);
        return true;
    }
    // A scalar that is itself a captured member's value ends the capture at once.
    bool on_string(json::string_view s, std::size_t, json::error_code&) {
        scan_.scalar();
        if (forwarding()) {
            stack_.push_string(s);
            endOfCapturedScalar();
        }
        return true;
    }
    bool on_number_part(json::string_view, json::error_code&) { return true; }
    bool on_int64(std::int64_t i, json::string_view, json::error_code&) {
        scan_.scalar();
        if (forwarding()) {
            stack_.push_int64(i);
            endOfCapturedScalar();
        }
        return true;
    }
    bool on_uint64(std::uint64_t u, json::string_view, json::error_code&) {
        scan_.scalar();
        if (forwarding()) {
            stack_.push_uint64(u);
            endOfCapturedScalar();
        }
        return true;
    }
    bool on_double(double d, json::string_view, json::error_code&) {
        scan_.scalar();
        if (forwarding()) {
            stack_.push_double(d);
            endOfCapturedScalar();
        }
        return true;
    }
    bool on_bool(bool b, json::error_code&) {
        scan_.scalar();
        if (forwarding()) {
            stack_.push_bool(b);
            endOfCapturedScalar();
        }
        return true;
    }
    bool on_null(json::error_code&) {
        scan_.scalar();
        if (forwarding()) {
            stack_.push_null();
            endOfCapturedScalar();
        }
        return true;
    }
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }

private:
    // Which member of the top-level object is being read.
    struct Member {
        // At most one index is non-negative; all stay -1 for members no check needs.
        int list = -1;
        int metadata = -1;
        int captured = -1;  // 0: the attribution package, 1: the attribution state
    };

    struct MetadataMap {
        std::uint64_t entries = 0;  // as written, repeated keys included
        std::string keyBytes;
        std::vector<std::size_t> keyEnds;

        void clear() {
            entries = 0;
            keyBytes.clear();
            keyEnds.clear();
        }
        void addKey(std::string_view key) {
            keyBytes.append(key.data(), key.size());
            keyEnds.push_back(keyBytes.size());
        }
        // Keys are kept back to back with their end offsets instead of one string each; keys "a",
        // "bc", "a" give keyBytes "abca", ends 1, 3, 4 and 2 distinct entries.
        std::uint64_t distinctEntries() const {
            if (entries == 0) return 0;
            std::unordered_set<std::string_view> keys;
            keys.reserve(keyEnds.size());
            std::size_t start = 0;
            for (const std::size_t end : keyEnds) {
                keys.insert(std::string_view(keyBytes).substr(start, end - start));
                start = end;
            }
            return keys.size();
        }
    };

    struct Captured {
        // Set as soon as the key is seen, so a null member is present with a null value, which
        // attributionEvidenceFailure treats as no package.
        bool present = false;
        json::value value;
    };

    static const std::string* attributionEvidenceFailureFor(const json::value* package, const json::value* state) {
        return detail::attributionEvidenceFailure(package, state);
    }

    // A later member with the same key replaces everything an earlier one left.
    void selectMember(std::string_view key) {
        member_ = Member{};
        for (std::size_t i = 0; i < kListLimits.size(); ++i) {
            if (kListLimits[i].key == key) {
                member_.list = static_cast<int>(i);
                // A repeated list key restarts its count, so only the last occurrence's length is
                // checked.
                lists_[i] = 0;
                return;
            }
        }
        if (const int index = indexOf(kMetadataMaps, key); index >= 0) {
            member_.metadata = index;
            metadata_[index].clear();
            return;
        }
        if (key == kPackageKey || key == kStateKey) {
            member_.captured = key == kPackageKey ? 0 : 1;
            captured_[member_.captured].present = true;
            // Cleared so a repeated member replaces, rather than keeps, the value an earlier
            // occurrence left.
            captured_[member_.captured].value = nullptr;
        }
    }

    // True when the value event at hand belongs to a captured member, starting
    // the capture at the member's own value.
    bool forwarding() {
        if (capturing_) return true;
        if (scan_.openContainers() != 1 || member_.captured < 0) return false;
        // Each capture starts from an empty stack.
        stack_.reset();
        capturing_ = true;
        return true;
    }
    void endOfCapturedScalar() {
        if (scan_.openContainers() == 1) finishCapture();
    }
    void endOfCapturedContainer() {
        if (scan_.openContainers() == 1) finishCapture();
    }
    void finishCapture() {
        // release() yields the finished value built from the pushed events.
        captured_[member_.captured].value = stack_.release();
        capturing_ = false;
    }

    detail::NestingAndKeyScan scan_;
    detail::PartJoiner key_;
    bool rootIsObject_ = false;
    Member member_;
    std::array<std::uint64_t, kListLimits.size()> lists_{};
    std::array<MetadataMap, kMetadataMaps.size()> metadata_;
    std::array<Captured, 2> captured_;
    json::value_stack stack_;
    bool capturing_ = false;
};

using SnapshotParser = json::basic_parser<SnapshotHandler>;

}  // namespace

namespace detail {

// Returns one of the message constants, or null when the evidence is consistent: versions must be
// an object, each version's evidenceId must equal its key, then every reference in the package and
// state must name a versions key; versions {"e1": {"evidenceId": "e1"}} with currentEvidenceId
// "e2" gives kEvidenceMissing.
const std::string* attributionEvidenceFailure(const json::value* package, const json::value* attributionState) {
    // A snapshot without a package (or with a null one) passes.
    if (!package || package->is_null()) return nullptr;
    const json::value* versionsValue = package->is_object() ? package->as_object().if_contains("versions") : nullptr;
    if (!versionsValue || !versionsValue->is_object()) return &kEvidenceInvalid;
    const json::object& versions = versionsValue->as_object();
    for (const auto& entry : versions) {
        const auto* version = entry.value().if_object();
        const json::value* id = version ? version->if_contains("evidenceId") : nullptr;
        if (!id || !id->is_string() || id->get_string() != entry.key()) return &kEvidenceIdentity;
    }
    if (!referencesKnownEvidence(*package, versions)) return &kEvidenceMissing;
    if (attributionState && !referencesKnownEvidence(*attributionState, versions)) return &kEvidenceMissing;
    return nullptr;
}

// The full tree check that names the failure; its steps run in the same order as the streaming
// pass, so both reach the same verdict.
void referenceCheckWorkspaceSnapshot(std::string_view text) {
    checkSize(kSizeLabel, text.size(), kWorkspaceSnapshotMaxBytes);
    json::value root;
    if (!parseHostJson(text, root, json::make_shared_resource<json::monotonic_resource>())) fail(kInvalidJson);
    const json::object* snapshot = root.if_object();
    if (!snapshot) fail(kNotObject);
    checkNestingDepth(root);
    checkProtectedKeys(root, kKeyLabel);
    if (const std::string* message =
            attributionEvidenceFailure(snapshot->if_contains(kPackageKey), snapshot->if_contains(kStateKey))) {
        fail(*message);
    }
    for (const auto& limit : kListLimits) {
        const json::value* list = snapshot->if_contains(limit.key);
        // A list member that is not an array is not counted here.
        if (list && list->is_array() && list->get_array().size() > limit.max) fail(tooManyMessage(limit));
    }
    std::uint64_t entries = 0;
    for (const std::string_view key : kMetadataMaps) {
        const json::value* map = snapshot->if_contains(key);
        if (!map || !map->is_object()) continue;
        const std::uint64_t size = map->get_object().size();
        // Refuses before adding, so the running total cannot wrap around.
        if (size > std::numeric_limits<std::uint64_t>::max() - entries) fail(kMetadataTooLarge);
        entries += size;
    }
    if (entries > kWorkspaceMaxMetadataEntries) fail(kMetadataTooMany);
}

// True only when the streaming pass accepts; false means the reference check must decide, not that
// the text is invalid.
bool workspaceSnapshotPasses(std::string_view text) {
    if (text.size() > kWorkspaceSnapshotMaxBytes) return false;
    SnapshotParser parser(hostJsonParseOptions());
    parser.handler().reset();
    json::error_code ec;
    const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    return !ec && used == text.size() && parser.handler().passes();
}

namespace {

// The scan itself, on whichever thread runs it.
struct SnapshotScanState {
    // With utf8Checked true the parser accepts invalid UTF-8, leaving that validation to whoever
    // passed true.
    explicit SnapshotScanState(bool utf8Checked) : parser(scanOptions(utf8Checked)) {}

    static json::parse_options scanOptions(bool utf8Checked) {
        json::parse_options options = hostJsonParseOptions();
        options.allow_invalid_utf8 = utf8Checked;
        return options;
    }

    SnapshotParser parser;
    std::uint64_t size = 0;
    bool failed = false;

    void begin() {
        parser.reset();
        parser.handler().reset();
        size = 0;
        failed = false;
    }
    // The running total enforces the byte limit across pieces; write_some with more set to true
    // lets a value span pieces.
    void feed(std::string_view piece) {
        if (failed || piece.empty()) return;
        size += piece.size();
        if (size > kWorkspaceSnapshotMaxBytes) {
            failed = true;
            return;
        }
        json::error_code ec;
        const std::size_t used = parser.write_some(true, piece.data(), piece.size(), ec);
        // Fewer bytes used than given: something follows the complete value.
        if (ec || used != piece.size()) failed = true;
    }
    // A zero-byte write with more set to false ends the document, so truncated JSON fails here.
    bool finish() {
        if (failed) return false;
        static constexpr char kNothing[] = "";
        json::error_code ec;
        parser.write_some(false, kNothing, 0, ec);
        if (ec) return false;
        return parser.handler().passes();
    }
};

// Pieces gathered into parts of this size before they are handed over; at
// most this many parts are on their way at once.
constexpr std::size_t kScanPartSize = std::size_t(1) << 20;
// With 1 MiB parts, this bounds queued text to about 4 MiB plus the part being gathered.
constexpr std::size_t kScanPartsInFlight = 4;

}  // namespace

struct WorkspaceSnapshotScan::Impl {
    explicit Impl(bool utf8Checked) : scan(utf8Checked) {}

    SnapshotScanState scan;

    // The second thread, when there is one: a queue of steps in order.
    enum class Step { Begin, Feed, Finish, Stop };
    struct Item {
        Step step;
        std::string part;
    };
    std::optional<std::thread> worker;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Item> queue;
    std::vector<std::string> spare;  // emptied parts, kept for reuse
    std::size_t partsOut = 0;        // parts queued and not yet given back
    std::optional<bool> result;      // the answer of the last finish
    std::string part;                // the part being gathered

    void post(Step step, std::string text = {}) {
        {
            std::lock_guard lock(mutex);
            queue.push_back(Item{step, std::move(text)});
        }
        changed.notify_all();
    }
    // Blocks the caller until fewer than kScanPartsInFlight parts are out; reused strings keep
    // their capacity, so steady feeding allocates no new parts.
    void postPart() {
        std::unique_lock lock(mutex);
        ++partsOut;
        queue.push_back(Item{Step::Feed, std::move(part)});
        changed.notify_all();
        // The next part: a spare one, once fewer than the limit are out.
        changed.wait(lock, [&] { return partsOut < kScanPartsInFlight; });
        if (!spare.empty()) {
            part = std::move(spare.back());
            spare.pop_back();
        } else {
            part = std::string();
        }
        part.clear();
    }
    // The worker runs queued steps in order; each Feed gives its part back to spare and lowers
    // partsOut under the lock, and the notify after every step wakes both a blocked postPart and a
    // waiting finish.
    void run() {
        for (;;) {
            Item item;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return !queue.empty(); });
                item = std::move(queue.front());
                queue.pop_front();
            }
            switch (item.step) {
                case Step::Begin: scan.begin(); break;
                case Step::Feed: {
                    scan.feed(item.part);
                    std::lock_guard lock(mutex);
                    item.part.clear();
                    spare.push_back(std::move(item.part));
                    --partsOut;
                    break;
                }
                case Step::Finish: {
                    const bool passed = scan.finish();
                    std::lock_guard lock(mutex);
                    result = passed;
                    break;
                }
                // Stop returns without notifying; only the destructor posts it, and it then joins.
                case Step::Stop: return;
            }
            changed.notify_all();
        }
    }
};

// The worker gets the raw Impl pointer, which stays valid because the destructor joins the thread
// before impl_ is freed.
WorkspaceSnapshotScan::WorkspaceSnapshotScan(bool onSecondThread, bool utf8Checked)
    : impl_(std::make_unique<Impl>(utf8Checked)) {
    if (onSecondThread) {
        impl_->part.reserve(kScanPartSize);
        impl_->worker.emplace([impl = impl_.get()] { impl->run(); });
    }
}

// Stop is queued behind any pending steps, so the worker drains the queue before exiting.
WorkspaceSnapshotScan::~WorkspaceSnapshotScan() {
    if (impl_->worker) {
        impl_->post(Impl::Step::Stop);
        impl_->worker->join();
    }
}

void WorkspaceSnapshotScan::begin() {
    // Without a worker every call goes straight to the scan on the caller's thread.
    if (!impl_->worker) return impl_->scan.begin();
    impl_->part.clear();
    impl_->post(Impl::Step::Begin);
}

// Text is gathered into parts of kScanPartSize; from an empty part, a 2.5 MiB piece posts two full
// parts and keeps 0.5 MiB until the next feed or finish.
void WorkspaceSnapshotScan::feed(std::string_view piece) {
    if (!impl_->worker) return impl_->scan.feed(piece);
    while (!piece.empty()) {
        std::string& part = impl_->part;
        if (part.capacity() < kScanPartSize) part.reserve(kScanPartSize);
        const std::size_t take = std::min(piece.size(), kScanPartSize - part.size());
        part.append(piece.data(), take);
        piece.remove_prefix(take);
        if (part.size() == kScanPartSize) impl_->postPart();
    }
}

// The result is cleared before Finish is posted so an earlier answer is not returned; the queue's
// order guarantees every Feed runs before Finish.
bool WorkspaceSnapshotScan::finish() {
    if (!impl_->worker) return impl_->scan.finish();
    if (!impl_->part.empty()) impl_->postPart();
    {
        std::lock_guard lock(impl_->mutex);
        impl_->result.reset();
    }
    impl_->post(Impl::Step::Finish);
    std::unique_lock lock(impl_->mutex);
    impl_->changed.wait(lock, [&] { return impl_->result.has_value(); });
    return *impl_->result;
}

}  // namespace detail

// The streaming pass accepts most snapshots cheaply; any refusal is repeated by the reference
// check, which fails with its specific message.
void checkWorkspaceSnapshot(std::string_view text) {
    if (detail::workspaceSnapshotPasses(text)) return;
    detail::referenceCheckWorkspaceSnapshot(text);
}

}  // namespace zarev::host
