#include "workbench/domain/transaction_records.h"

#include "common/js_number.h"
#include "common/json_writer.h"
#include "common/text.h"
#include "workbench/domain/addresses.h"
#include "workbench/domain/chains.h"
#include "workbench/domain/operation_schema.h"
#include "workbench/domain/stored_members.h"
#include "workbench/utils/amounts.h"
#include "workbench/utils/times.h"

#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_set>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace zarev::wb {

namespace {

using stored::keyIs;
using stored::storedLabel;
using stored::trimmedText;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// LooseValue::of.
[[gnu::always_inline]] inline LooseValue storedValue(const boost::json::value* value) {
    if (value == nullptr) return {};
    switch (value->kind()) {
        case boost::json::kind::null: return LooseValue::null();
        case boost::json::kind::bool_: return LooseValue::ofBool(value->get_bool());
        case boost::json::kind::int64: return {LooseValue::Kind::Number, static_cast<double>(value->get_int64()), {}, nullptr};
        case boost::json::kind::uint64: return {LooseValue::Kind::Number, static_cast<double>(value->get_uint64()), {}, nullptr};
        case boost::json::kind::double_: return {LooseValue::Kind::Number, value->get_double(), {}, nullptr};
        case boost::json::kind::string: {
            const auto& text = value->get_string();
            return LooseValue::ofText(std::string_view(text.data(), text.size()));
        }
        case boost::json::kind::array:
        case boost::json::kind::object: return {LooseValue::Kind::Other, 0, {}, value};
    }
    return {};
}



// ---- The fields read from a stored element ----

// In the order the record is written, so that stored members are found
// without searching; names read only from older or foreign shapes follow.
enum Field : std::uint8_t {
    Id, DatasetId, From, To, FromAddress, ToAddress, FromNodeId, ToNodeId,
    Token, TokenSymbol, TokenDisplay, TokenCanonical, TokenAddress, Mint,
    Value, ValueExact, ValueDecimals, TimeMs, TxHash, Chain, ChainCode, NetworkKey,
    SourceType, SourceProvider, SourceLookupKey, SourceTag, DestinationTag, Memo,
    LogIndex, TxIndex, TabKey, OperationId, Direction, OperationOrder,
    ChangeLikely, ChangeReason, ChangeConfidence, OpReturnPayloads,
    BitcoinImportCluster, BitcoinImportClusterReason, CoinJoinLikely, CoinJoinReason,
    FromClusterLabel, ToClusterLabel, FromClusterMembers, ToClusterMembers, FromClusterCount, ToClusterCount,
    BitcoinInputCount, BitcoinOutputCount, FetchedAt, Operation,
    Network, FromChain, ToChain,
    FromTag, FromAddressTag, SourceTagCapital, FromTagSnake,
    ToTag, ToAddressTag, DestinationTagCapital, ToTagSnake,
    MemoText, MemoTextSnake, MemoCapital,
    kFieldCount
};

constexpr std::string_view kFieldNames[kFieldCount] = {
    "id", "datasetId", "from", "to", "fromAddress", "toAddress", "fromNodeId", "toNodeId",
    "token", "tokenSymbol", "tokenDisplay", "tokenCanonical", "tokenAddress", "mint",
    "value", "valueExact", "valueDecimals", "timeMs", "txHash", "chain", "chainCode", "networkKey",
    "sourceType", "sourceProvider", "sourceLookupKey", "sourceTag", "destinationTag", "memo",
    "logIndex", "txIndex", "tabKey", "operationId", "direction", "operationOrder",
    "changeLikely", "changeReason", "changeConfidence", "opReturnPayloads",
    "bitcoinImportCluster", "bitcoinImportClusterReason", "coinJoinLikely", "coinJoinReason",
    "fromClusterLabel", "toClusterLabel", "fromClusterMembers", "toClusterMembers", "fromClusterCount",
    "toClusterCount", "bitcoinInputCount", "bitcoinOutputCount", "fetchedAt", "operation",
    "network", "fromChain", "toChain",
    "fromTag", "fromAddressTag", "SourceTag", "from_tag",
    "toTag", "toAddressTag", "DestinationTag", "to_tag",
    "memoText", "memo_text", "Memo",
};

constexpr std::uint32_t fnv1a(std::string_view text) {
    std::uint32_t hash = 2166136261u;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

// Open addressing over 256 slots, built at compile time.
constexpr std::size_t kSlotCount = 256;
constexpr std::array<std::uint8_t, kSlotCount> kFieldSlots = [] {
    std::array<std::uint8_t, kSlotCount> slots{};
    for (auto& slot : slots) slot = kFieldCount;
    for (std::uint8_t field = 0; field < kFieldCount; ++field) {
        std::size_t at = fnv1a(kFieldNames[field]) % kSlotCount;
        while (slots[at] != kFieldCount) at = (at + 1) % kSlotCount;
        slots[at] = field;
    }
    return slots;
}();

Field fieldOf(std::string_view key) {
    std::size_t at = fnv1a(key) % kSlotCount;
    while (kFieldSlots[at] != kFieldCount) {
        const std::uint8_t field = kFieldSlots[at];
        if (sameShortText(kFieldNames[field], key)) return static_cast<Field>(field);
        at = (at + 1) % kSlotCount;
    }
    return kFieldCount;
}

// A stored element: its members by field, without copying.
struct JsonSource {
    std::array<const boost::json::value*, kFieldCount> slots{};

    explicit JsonSource(const boost::json::object& object) {
        std::size_t next = 0;
        for (const auto& member : object) {
            const std::string_view key = member.key();
            // A member the writer leaves out when empty (tabKey) skips one place.
            Field field;
            if (next < kFieldCount && keyIs(kFieldNames[next], key)) field = static_cast<Field>(next);
            else if (next + 1 < kFieldCount && keyIs(kFieldNames[next + 1], key)) field = static_cast<Field>(next + 1);
            else field = fieldOf(key);
            if (field == kFieldCount) continue;
            slots[field] = &member.value();
            next = field + 1;
        }
    }
    [[gnu::always_inline]] LooseValue get(Field field) const { return storedValue(slots[field]); }
    [[gnu::always_inline]] std::string_view label(Field field, TextScratch& scratch) const {
        return storedLabel(slots[field], scratch);
    }
    // A stored element holds no shared texts.
    const SharedText* shared(Field) const { return nullptr; }
};

// A record already in memory, read through the same rules.
struct RecordSource {
    const TransactionRecord& r;

    const SharedText* shared(Field field) const {
        switch (field) {
            case Id: return &r.id;
            case From: return &r.from;
            case To: return &r.to;
            case FromAddress: return &r.fromAddress;
            case ToAddress: return &r.toAddress;
            case FromNodeId: return &r.fromNodeId;
            case ToNodeId: return &r.toNodeId;
            case Token: return &r.token;
            case TokenSymbol: return &r.tokenSymbol;
            case TokenDisplay: return &r.tokenDisplay;
            case TokenCanonical: return &r.tokenCanonical;
            case TokenAddress: return &r.tokenAddress;
            case Mint: return &r.mint;
            case ValueExact: return &r.valueExact;
            case TxHash: return &r.txHash;
            case Chain: return &r.chain;
            case ChainCode: return &r.chainCode;
            case NetworkKey: return &r.networkKey;
            case Network: return &r.network;
            case SourceType: return &r.sourceType;
            case SourceProvider: return &r.sourceProvider;
            case SourceLookupKey: return &r.sourceLookupKey;
            case SourceTag: return &r.sourceTag;
            case DestinationTag: return &r.destinationTag;
            case Memo: return &r.memo;
            case LogIndex: return &r.logIndex;
            case TxIndex: return &r.txIndex;
            case TabKey: return &r.tabKey;
            case OperationId: return &r.operationId;
            case Direction: return &r.direction;
            case ChangeReason: return &r.changeReason;
            case BitcoinImportClusterReason: return &r.bitcoinImportClusterReason;
            case CoinJoinReason: return &r.coinJoinReason;
            case FromClusterLabel: return &r.fromClusterLabel;
            case ToClusterLabel: return &r.toClusterLabel;
            case FetchedAt: return &r.fetchedAt;
            default: return nullptr;
        }
    }

    std::string_view label(Field field, TextScratch& scratch) const { return looseLabel(get(field), scratch); }

    LooseValue get(Field field) const {
        const auto integer = [](std::int64_t value) { return LooseValue::ofNumber(static_cast<double>(value)); };
        switch (field) {
            case DatasetId: return integer(r.datasetId);
            case Value: return LooseValue::ofNumber(r.value);
            case ValueDecimals:
                return r.valueDecimals ? LooseValue::ofNumber(*r.valueDecimals) : LooseValue::null();
            case TimeMs: return LooseValue::ofNumber(r.timeMs);
            case OperationOrder: return r.operationOrder ? LooseValue::ofNumber(*r.operationOrder) : LooseValue::null();
            case ChangeLikely: return LooseValue::ofBool(r.changeLikely);
            case ChangeConfidence: return integer(r.changeConfidence);
            case BitcoinImportCluster: return LooseValue::ofBool(r.bitcoinImportCluster);
            case CoinJoinLikely: return LooseValue::ofBool(r.coinJoinLikely);
            case FromClusterCount: return integer(r.fromClusterCount);
            case ToClusterCount: return integer(r.toClusterCount);
            case BitcoinInputCount: return integer(r.bitcoinInputCount);
            case BitcoinOutputCount: return integer(r.bitcoinOutputCount);
            default: break;
        }
        if (const SharedText* text = shared(field)) return LooseValue::ofText(text->view());
        return {};
    }
};

// Ids already given in this load: views of the ids of the loaded records,
// which do not move because the result is reserved up front.
class IdSet {
public:
    explicit IdSet(std::size_t expected) {
        std::size_t capacity = 16;
        while (capacity < expected * 2) capacity *= 2;
        slots_.assign(capacity, {});
        mask_ = capacity - 1;
    }
    bool contains(std::string_view id) const {
        for (std::size_t at = hash(id) & mask_; slots_[at].data() != nullptr; at = (at + 1) & mask_) {
            if (slots_[at] == id) return true;
        }
        return false;
    }
    void insert(std::string_view id) {
        if ((count_ + 1) * 2 > slots_.size()) grow();
        place(id);
        ++count_;
    }

private:
    static std::size_t hash(std::string_view id) { return std::hash<std::string_view>{}(id); }
    void place(std::string_view id) {
        std::size_t at = hash(id) & mask_;
        while (slots_[at].data() != nullptr) at = (at + 1) & mask_;
        // The empty id is never stored; a view with a null pointer marks a free slot.
        slots_[at] = id;
    }
    void grow() {
        std::vector<std::string_view> old;
        for (const auto id : slots_) {
            if (id.data() != nullptr) old.push_back(id);
        }
        slots_.assign(slots_.size() * 2, {});
        mask_ = slots_.size() - 1;
        for (const auto id : old) place(id);
    }

    std::vector<std::string_view> slots_;
    std::size_t mask_ = 0;
    std::size_t count_ = 0;
};

// State shared by the elements of one load.
struct LoadContext {
    explicit LoadContext(const NodeMaps& nodeMaps) : maps(nodeMaps) { storedOperation.arena = &arena; }

    const NodeMaps& maps;
    // Where the texts of the loaded records are made.
    SharedTextArena arena;
    TextScratch scratch;
    StoredOperationInput storedOperation;
    TextInterner interner;
    std::string fromBuffer;
    std::string toBuffer;
    std::string buffer;
    // The record loaded just before in this context: the movements of one
    // transaction follow one another and repeat its hash and often a sender.
    const TransactionRecord* previous = nullptr;
};

std::string_view firstNonEmpty(std::initializer_list<std::string_view> texts) {
    for (const std::string_view t : texts) {
        if (!t.empty()) return t;
    }
    return {};
}

// decimalTextToApproxNumber of a text that is already canonical decimal text,
// which reads as itself: the nearest double, read straight from the text
// unless it lies beyond the range of doubles.
double canonicalDecimalToNumber(std::string_view canonical) {
    double value = 0;
    const auto [end, error] = std::from_chars(canonical.data(), canonical.data() + canonical.size(), value);
    if (error == std::errc() && end == canonical.data() + canonical.size()) return value;
    return decimalTextToApproxNumber(canonical);
}

// normalizeAddress for the usual stored address: a text of visible ASCII
// without ":" is neither a bridge id (which holds "bridge:") nor a composite
// id, so its canonical form is the text itself, lower-cased when it is "0x"
// and hexadecimal or "bc1" (any case) and bech32 with an upper-case letter.
// Any other text takes the general rule.
namespace quick_address {

enum : std::uint8_t { kHex = 1, kBech32 = 2, kUpper = 4, kOther = 8 };

constexpr std::array<std::uint8_t, 256> kClasses = [] {
    std::array<std::uint8_t, 256> classes{};
    for (auto& c : classes) c = kOther;
    for (int c = 0x21; c < 0x7F; ++c) classes[c] = 0;
    classes[':'] = kOther;
    for (int c = 'A'; c <= 'Z'; ++c) classes[c] |= kUpper;
    for (const char c : std::string_view("0123456789abcdefABCDEF")) classes[static_cast<unsigned char>(c)] |= kHex;
    for (const char c : std::string_view("qpzry9x8gf2tvdw0s3jn54khce6mua7l")) {
        classes[static_cast<unsigned char>(c)] |= kBech32;
        if (c >= 'a' && c <= 'z') classes[static_cast<unsigned char>(c - 32)] |= kBech32;
    }
    return classes;
}();

}  // namespace quick_address

std::string_view normalizeStoredAddress(std::string_view value, std::string& buffer) {
    using namespace quick_address;
    const std::size_t n = value.size();
    if (n == 0 || n > 256) return normalizeAddress(value, buffer);
    const auto* p = reinterpret_cast<const unsigned char*>(value.data());
    const bool hexPrefix = n > 2 && p[0] == '0' && p[1] == 'x';
    const bool bech32Prefix = !hexPrefix && n > 3 && (p[0] == 'b' || p[0] == 'B') && (p[1] == 'c' || p[1] == 'C') && p[2] == '1';
    const std::size_t bodyStart = hexPrefix ? 2 : bech32Prefix ? 3 : n;
    std::uint8_t seen = 0;
    for (std::size_t i = 0; i < bodyStart; ++i) seen |= kClasses[p[i]];
    std::uint8_t body = kHex | kBech32;
    for (std::size_t i = bodyStart; i < n; ++i) {
        const std::uint8_t cls = kClasses[p[i]];
        seen |= cls;
        body &= cls;
    }
    if ((seen & kOther) != 0) return normalizeAddress(value, buffer);
    const bool canonicalLower = (hexPrefix && (body & kHex) != 0) || (bech32Prefix && (body & kBech32) != 0);
    if (!canonicalLower || (seen & kUpper) == 0) return value;
    buffer.assign(value);
    for (char& c : buffer) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return buffer;
}

std::string_view chainOfForm(std::string_view address) { return normalizeNodeChain(detectAddressChain(address)); }

// The one chain two chains agree on (empty ones ignored), else empty.
std::string_view singleChain(std::string_view a, std::string_view b) {
    if (a.empty()) return b;
    if (b.empty() || a == b) return a;
    return {};
}

std::string_view compositeChain(const NodeMaps& maps, std::string_view nodeText) {
    if (nodeText.empty()) return {};
    const auto parts = splitNodeIdentity(maps, nodeText);
    return parts ? parts->chain : std::string_view();
}

// The network key named by `value` for a chain code: an EVM network key names
// itself, a non-EVM chain is its own network.
std::string_view networkFor(std::string_view value, std::string_view chain) {
    // normalizeNodeNetwork gives a non-EVM chain itself, whatever the value.
    if (chain == "tron") return "tron";
    if (chain == "xrp") return "xrp";
    if (chain == "bitcoin") return "bitcoin";
    if (chain == "solana") return "solana";
    if (chain == "evm") {
        if (const NetworkInfo* info = findNetworkInfo(value); info != nullptr && info->chainCode == "evm") return info->key;
    }
    return normalizeNodeNetwork(value, chain);
}

// Node id of a canonical address under a scope, into `buffer`.
std::string_view endpointNodeId(const NodeMaps& maps, std::string_view address, std::string_view scope,
                                std::string& buffer) {
    // A network key with an address that is no composite or bridge id: the
    // id is the two joined, which is what buildNodeIdentityKey gives.
    if (findNetworkInfo(scope) != nullptr && address.find(':') == std::string_view::npos) {
        buffer.clear();
        buffer.append(scope).append(1, ':').append(address);
        return buffer;
    }
    buffer = getTransactionEndpointNodeId(maps, address, scope);
    return buffer;
}

// The first of the fields whose value is present (not null or absent).
template <typename Source>
LooseValue firstPresent(const Source& src, std::initializer_list<Field> fields) {
    for (const Field field : fields) {
        LooseValue value = src.get(field);
        if (!value.isNullish()) return value;
    }
    return {};
}

std::optional<double> finiteNumber(const LooseValue& value) {
    if (value.kind == LooseValue::Kind::Number) {
        if (!std::isfinite(value.number)) return std::nullopt;
        return value.number;
    }
    const auto number = looseNumber(value);
    if (!number || !std::isfinite(*number)) return std::nullopt;
    return number;
}

std::int64_t wholeCount(const LooseValue& value) {
    const auto number = finiteNumber(value);
    if (!number) return 0;
    return static_cast<std::int64_t>(std::clamp(std::floor(*number), 0.0, 9.0e15));
}

void membersInto(const boost::json::value* list, TextScratch& scratch, std::vector<std::string>& out) {
    out.clear();
    if (list == nullptr || !list->is_array() || list->get_array().empty()) return;
    std::string buffer;
    std::unordered_set<std::string> seen;
    for (const auto& item : list->get_array()) {
        const std::string_view address = normalizeAddress(looseLabel(LooseValue::of(&item), scratch), buffer);
        if (address.empty() || !seen.emplace(address).second) continue;
        out.emplace_back(address);
    }
}

void membersInto(const std::vector<std::string>& list, std::vector<std::string>& out) {
    out.clear();
    if (list.empty()) return;
    std::unordered_set<std::string> seen;
    for (const auto& item : list) {
        std::string address = normalizeAddress(item);
        if (address.empty() || !seen.insert(address).second) continue;
        out.push_back(std::move(address));
    }
}

// Texts of the result: a text that is exactly the source's own shared text
// stays shared; texts that repeat across records are interned.
template <typename Source>
struct TextWriter {
    const Source& src;
    TextInterner& interner;
    SharedTextArena& arena;

    // Absent texts, the most common ones, leave the field empty without a
    // call; short texts live inline, where sharing or interning adds nothing.
    void set(SharedText& out, Field field, std::string_view text) const {
        if (text.empty()) {
            out.clear();
            return;
        }
        if (const SharedText* shared = src.shared(field);
            shared != nullptr && shared->data() == text.data() && shared->size() == text.size()) {
            out = *shared;
        } else {
            out = SharedText(text, arena);
        }
    }
    // set(), sharing the text of the same field of the previous record when
    // it is the same text.
    void setLike(SharedText& out, Field field, std::string_view text, const SharedText* previous) const {
        if (text.empty()) {
            out.clear();
            return;
        }
        if (const SharedText* shared = src.shared(field);
            shared != nullptr && shared->data() == text.data() && shared->size() == text.size()) {
            out = *shared;
        } else if (previous != nullptr && text.size() > 7 && previous->size() == text.size() &&
                   previous->view() == text) {
            out = *previous;
        } else {
            out = SharedText(text, arena);
        }
    }
    void intern(SharedText& out, Field field, std::string_view text) const {
        if (text.empty()) {
            out.clear();
            return;
        }
        if (text.size() <= 7) {
            out = SharedText(text);
            return;
        }
        if (const SharedText* shared = src.shared(field);
            shared != nullptr && shared->data() == text.data() && shared->size() == text.size()) {
            out = *shared;
        } else {
            out = interner.intern(text);
        }
    }
};

// Steps 1 to 14 of the load of one element; false when it has no endpoints.
template <typename Source>
bool normalizeFields(const Source& src, LoadContext& ctx, TransactionRecord& out) {
    TextScratch& scratch = ctx.scratch;
    scratch.clear();
    const TextWriter<Source> write{src, ctx.interner, ctx.arena};
    const auto label = [&](Field field) { return src.label(field, scratch); };

    // Endpoint addresses.
    const std::string_view fromText = label(From);
    const std::string_view toText = label(To);
    const std::string_view fromAddressText = label(FromAddress);
    const std::string_view toAddressText = label(ToAddress);
    std::string_view fromAddress = normalizeStoredAddress(fromAddressText, ctx.fromBuffer);
    if (fromAddress.empty()) fromAddress = normalizeAddress(fromText, ctx.fromBuffer);
    if (fromAddress.empty()) return false;
    std::string_view toAddress = normalizeStoredAddress(toAddressText, ctx.toBuffer);
    if (toAddress.empty()) toAddress = normalizeAddress(toText, ctx.toBuffer);
    if (toAddress.empty()) return false;

    // Chain hint, network and identity scope.
    const std::string_view chainText = label(Chain);
    const std::string_view networkKeyText = label(NetworkKey);
    const std::string_view fromNodeIdText = label(FromNodeId);
    const std::string_view toNodeIdText = label(ToNodeId);
    TransactionChainFields fields;
    fields.chainCode = label(ChainCode);
    fields.networkKey = networkKeyText;
    fields.network = label(Network);
    fields.chain = chainText;
    fields.from = fromText;
    fields.to = toText;
    fields.fromAddress = fromAddress;
    fields.toAddress = toAddress;
    fields.fromNodeId = fromNodeIdText;
    fields.toNodeId = toNodeIdText;
    std::string_view hint = transactionEffectiveChainCode(fields, fromAddress, toAddress);
    if (hint.empty()) hint = singleChain(chainOfForm(fromAddress), chainOfForm(toAddress));
    if (hint.empty()) {
        hint = singleChain(compositeChain(ctx.maps, firstNonEmpty({fromNodeIdText, fromText})),
                           compositeChain(ctx.maps, firstNonEmpty({toNodeIdText, toText})));
    }
    if (hint.empty()) {
        hint = normalizeTransactionChainCode(
            firstNonEmpty({chainText, label(FromChain), label(ToChain), networkKeyText}));
    }
    const std::string_view network = networkFor(firstNonEmpty({networkKeyText, chainText}), hint);
    const std::string_view scope = hint == "evm" ? (network.empty() ? std::string_view("evm") : network) : hint;
    out.chainCode = vocabularyText(hint);
    out.networkKey = vocabularyText(network);
    if (!chainText.empty()) write.intern(out.chain, Chain, chainText);
    else out.chain = vocabularyText(getCanonicalChainLabel(hint, network));

    // Endpoint node ids, re-derived from the addresses.
    const TransactionRecord* previous = ctx.previous;
    write.setLike(out.fromAddress, FromAddress, fromAddress, previous ? &previous->fromAddress : nullptr);
    write.setLike(out.toAddress, ToAddress, toAddress, previous ? &previous->toAddress : nullptr);
    std::string_view id = endpointNodeId(ctx.maps, fromAddress, scope, ctx.buffer);
    if (id.empty()) id = ctx.buffer = getTransactionEndpointNodeId(ctx.maps, firstNonEmpty({fromNodeIdText, fromText}), scope);
    if (id.empty()) return false;
    write.setLike(out.from, From, id == fromText ? fromText : id, previous ? &previous->from : nullptr);
    id = endpointNodeId(ctx.maps, toAddress, scope, ctx.buffer);
    if (id.empty()) id = ctx.buffer = getTransactionEndpointNodeId(ctx.maps, firstNonEmpty({toNodeIdText, toText}), scope);
    if (id.empty()) return false;
    write.setLike(out.to, To, id == toText ? toText : id, previous ? &previous->to : nullptr);
    out.fromNodeId = out.from;
    out.toNodeId = out.to;

    // Dataset.
    const auto dataset = finiteNumber(src.get(DatasetId));
    out.datasetId = dataset ? static_cast<std::int64_t>(std::clamp(std::trunc(*dataset), 1.0, 9.0e15)) : 1;

    // Asset.
    const std::string_view tokenText = label(Token);
    const std::string_view displayText = label(TokenDisplay);
    const std::string_view canonicalText = label(TokenCanonical);
    const std::string_view addressText = label(TokenAddress);
    const std::string_view mintText = label(Mint);
    if (tokenText.empty()) out.token = SharedText("UNKNOWN");
    else write.intern(out.token, Token, tokenText);
    const auto fromTokenFields = [&](SharedText& target, Field field, std::string_view text) {
        // A field that falls back to another takes the text already made for it.
        if (text.data() == tokenText.data() && text.size() == tokenText.size()) target = out.token;
        else if (text.empty()) target = out.token;
        else write.intern(target, field, text);
    };
    fromTokenFields(out.tokenSymbol, TokenSymbol, firstNonEmpty({label(TokenSymbol), tokenText, displayText}));
    fromTokenFields(out.tokenDisplay, TokenDisplay, firstNonEmpty({displayText, tokenText}));
    const std::string_view canonical = firstNonEmpty({canonicalText, addressText, mintText, tokenText});
    const Field canonicalField = canonical.data() == canonicalText.data() ? TokenCanonical
                                 : canonical.data() == addressText.data() ? TokenAddress
                                 : canonical.data() == mintText.data()    ? Mint
                                                                          : Token;
    if (canonical.empty()) out.tokenCanonical = out.token;
    else if (canonicalField == Token) out.tokenCanonical = out.token;
    else write.intern(out.tokenCanonical, canonicalField, canonical);
    const std::string_view addressSource = firstNonEmpty({addressText, mintText, out.tokenCanonical.view()});
    const std::string_view tokenAddress = normalizeStoredAddress(addressSource, ctx.buffer);
    if (tokenAddress.data() == out.tokenCanonical.data() && tokenAddress.size() == out.tokenCanonical.size()) {
        out.tokenAddress = out.tokenCanonical;
    } else if (tokenAddress == out.tokenCanonical.view()) {
        out.tokenAddress = out.tokenCanonical;
    } else {
        write.intern(out.tokenAddress, addressSource.data() == mintText.data() ? Mint : TokenAddress, tokenAddress);
    }
    out.mint = out.tokenAddress;

    // Amount.
    const LooseValue exact = src.get(ValueExact);
    out.valueExact.clear();
    if (exact.kind == LooseValue::Kind::Text) {
        normalizeExactDecimalText(exact.text, ctx.buffer);
        write.set(out.valueExact, ValueExact, ctx.buffer == exact.text ? exact.text : std::string_view(ctx.buffer));
    } else if (exact.kind == LooseValue::Kind::Number) {
        out.valueExact = SharedText(normalizeExactDecimalText(exact.number), ctx.arena);
    }
    if (!out.valueExact.empty()) {
        out.value = canonicalDecimalToNumber(out.valueExact);
    } else {
        const auto value = finiteNumber(src.get(Value));
        out.value = value ? *value : kNaN;
    }
    if (const auto decimals = finiteNumber(src.get(ValueDecimals))) {
        out.valueDecimals = static_cast<int>(std::clamp(std::trunc(*decimals), 0.0, 36.0));
    } else if (!out.valueExact.empty()) {
        out.valueDecimals = countDecimalFractionDigits(out.valueExact);
    } else {
        out.valueDecimals.reset();
    }

    // Time.
    const LooseValue time = src.get(TimeMs);
    if (const auto ms = finiteNumber(time)) out.timeMs = *ms;
    else if (time.kind == LooseValue::Kind::Text) out.timeMs = parseTimeValue(time.text);
    else out.timeMs = kNaN;

    // Texts.
    write.setLike(out.txHash, TxHash, label(TxHash), previous ? &previous->txHash : nullptr);
    write.intern(out.sourceType, SourceType, label(SourceType));
    write.intern(out.sourceProvider, SourceProvider, label(SourceProvider));
    write.set(out.sourceLookupKey, SourceLookupKey, label(SourceLookupKey));
    write.intern(out.direction, Direction, label(Direction));
    const LooseValue sourceTag = firstPresent(src, {SourceTag, FromTag, FromAddressTag, SourceTagCapital, FromTagSnake});
    const LooseValue destinationTag =
        firstPresent(src, {DestinationTag, ToTag, ToAddressTag, DestinationTagCapital, ToTagSnake});
    if (!sourceTag.isNullish()) out.sourceTag = SharedText(normalizeTransactionEndpointTag(sourceTag));
    if (!destinationTag.isNullish()) out.destinationTag = SharedText(normalizeTransactionEndpointTag(destinationTag));
    const std::string_view memo = firstNonEmpty({label(Memo), label(MemoText), label(MemoTextSnake), label(MemoCapital)});
    if (!memo.empty()) out.memo = SharedText(normalizeTransactionMemoText(memo), ctx.arena);
    write.set(out.logIndex, LogIndex, looseText(src.get(LogIndex), scratch));
    write.set(out.txIndex, TxIndex, looseText(src.get(TxIndex), scratch));
    write.intern(out.tabKey, TabKey, label(TabKey));

    const auto orderNumber = finiteNumber(src.get(OperationOrder));
    if (orderNumber && *orderNumber >= 0) out.operationOrder = std::floor(*orderNumber);
    else out.operationOrder.reset();

    // Bitcoin flags.
    const LooseValue changeLikely = src.get(ChangeLikely);
    const auto changeConfidence = finiteNumber(src.get(ChangeConfidence));
    const bool flagged = changeLikely.kind == LooseValue::Kind::Bool && changeLikely.number != 0 && changeConfidence &&
                         *changeConfidence >= 1;
    out.changeLikely = flagged;
    out.changeConfidence = flagged ? 1 : 0;
    if (flagged) write.intern(out.changeReason, ChangeReason, label(ChangeReason));
    const auto isTrue = [&](Field field) {
        const LooseValue value = src.get(field);
        return value.kind == LooseValue::Kind::Bool && value.number != 0;
    };
    out.bitcoinImportCluster = isTrue(BitcoinImportCluster);
    write.intern(out.bitcoinImportClusterReason, BitcoinImportClusterReason, label(BitcoinImportClusterReason));
    out.coinJoinLikely = isTrue(CoinJoinLikely);
    write.intern(out.coinJoinReason, CoinJoinReason, label(CoinJoinReason));
    write.set(out.fromClusterLabel, FromClusterLabel, label(FromClusterLabel));
    write.set(out.toClusterLabel, ToClusterLabel, label(ToClusterLabel));
    out.bitcoinInputCount = wholeCount(src.get(BitcoinInputCount));
    out.bitcoinOutputCount = wholeCount(src.get(BitcoinOutputCount));
    const LooseValue fetchedAt = src.get(FetchedAt);
    if (fetchedAt.kind == LooseValue::Kind::Text) write.set(out.fetchedAt, FetchedAt, fetchedAt.text);
    ctx.previous = &out;
    return true;
}

// ---- Ids ----

// 64-bit FNV-1a of an id; equal ids have equal hashes.
std::uint64_t idHash(std::string_view id) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : id) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// Whether all values differ: a radix sort, then neighbours.
bool allDistinct(std::vector<std::uint64_t> values) {
    std::vector<std::uint64_t> buffer(values.size());
    for (int shift = 0; shift < 64; shift += 16) {
        std::vector<std::size_t> counts(65537, 0);
        for (const std::uint64_t v : values) ++counts[((v >> shift) & 0xFFFF) + 1];
        for (std::size_t i = 1; i < counts.size(); ++i) counts[i] += counts[i - 1];
        for (const std::uint64_t v : values) buffer[counts[(v >> shift) & 0xFFFF]++] = v;
        values.swap(buffer);
    }
    for (std::size_t i = 1; i < values.size(); ++i) {
        if (values[i] == values[i - 1]) return false;
    }
    return true;
}

template <typename Body>
void forEachPart(std::size_t count, Body&& body);

// allDistinct for many values, on two threads, each taking the values of one
// half: equal values fall in the same half. The halves are told apart by the
// top bit of the value mixed, since the top bits of the id hashes of similar
// short ids are much alike.
bool allDistinctOnTwoThreads(const std::vector<std::uint64_t>& values) {
    if (values.size() < (std::size_t{1} << 16) || std::thread::hardware_concurrency() < 2) return allDistinct(values);
    const auto half = [&values](std::uint64_t top) {
        std::vector<std::uint64_t> part;
        part.reserve(values.size() / 2 + values.size() / 8);
        for (const std::uint64_t v : values) {
            if (((v * 0x9E3779B97F4A7C15ull) >> 63) == top) part.push_back(v);
        }
        return allDistinct(std::move(part));
    };
    bool high = false;
    std::thread helper;
    try {
        helper = std::thread([&] {
            try {
                high = half(1);
            } catch (...) {
                // Without room for the check the ids are given in order, which is exact.
            }
        });
    } catch (const std::system_error&) {
        return allDistinct(values);
    }
    bool low = false;
    try {
        low = half(0);
    } catch (...) {
        helper.join();
        throw;
    }
    helper.join();
    return low && high;
}

// Gives every record its id, in order: the stored one (already in `id`)
// unless it is empty or taken by an earlier record, else "tx:" + dataset id
// + ":" + n with n counting from 0 over the whole load until the id is free.
void assignIdsInOrder(std::vector<TransactionRecord>& records) {
    IdSet ids(records.size());
    std::int64_t next = 0;
    std::string candidate;
    for (TransactionRecord& record : records) {
        if (record.id.empty() || ids.contains(record.id)) {
            do {
                candidate.assign("tx:");
                candidate += std::to_string(record.datasetId);
                candidate.push_back(':');
                candidate += std::to_string(next++);
            } while (ids.contains(candidate));
            record.id = SharedText(candidate);
        }
        ids.insert(record.id.view());
    }
}

// The same, checking first whether the usual case holds: every id present
// and distinct.
void assignIds(std::vector<TransactionRecord>& records) {
    std::vector<std::uint64_t> hashes(records.size());
    std::atomic<bool> anyEmpty{false};
    forEachPart(records.size(), [&](std::size_t begin, std::size_t end) {
        bool empty = false;
        for (std::size_t i = begin; i < end; ++i) {
            empty = empty || records[i].id.empty();
            hashes[i] = idHash(records[i].id);
        }
        if (empty) anyEmpty.store(true, std::memory_order_relaxed);
    });
    // The usual case: every stored id is present and unique.
    if (!anyEmpty.load(std::memory_order_relaxed) && allDistinct(std::move(hashes))) return;
    assignIdsInOrder(records);
}

// The same, given the hashes of the records' ids (`hashes[i]` of
// `records[i]`) and whether any id is empty.
void assignIds(std::vector<TransactionRecord>& records, std::vector<std::uint64_t> hashes, bool anyEmpty) {
    if (!anyEmpty && allDistinctOnTwoThreads(hashes)) return;
    assignIdsInOrder(records);
}

// ---- Running the load over many records ----

// Runs `body(begin, end)` over [0, count) in contiguous parts on up to the
// machine's cores; small inputs stay on the calling thread.
template <typename Body>
void forEachPart(std::size_t count, Body&& body) {
    constexpr std::size_t kMinPerThread = 8192;
    std::size_t threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    threads = std::min(threads, std::max<std::size_t>(1, count / kMinPerThread));
    if (threads <= 1) {
        body(std::size_t{0}, count);
        return;
    }
    std::vector<std::thread> workers;
    std::exception_ptr failure;
    std::mutex failureMutex;
    const std::size_t step = (count + threads - 1) / threads;
    for (std::size_t t = 1; t < threads; ++t) {
        const std::size_t begin = std::min(count, t * step);
        const std::size_t end = std::min(count, begin + step);
        workers.emplace_back([&, begin, end] {
            try {
                body(begin, end);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(failureMutex);
                failure = std::current_exception();
            }
        });
    }
    try {
        body(std::size_t{0}, std::min(count, step));
    } catch (...) {
        const std::lock_guard<std::mutex> lock(failureMutex);
        failure = std::current_exception();
    }
    for (auto& worker : workers) worker.join();
    if (failure) std::rethrow_exception(failure);
}

// Runs `body(begin, end)` over [0, count) in chunks that threads of their
// own take in turn, up to the machine's cores, while the calling thread runs
// `alongside()`; small inputs stay on the calling thread (after
// `alongside()`). Taking chunks rather than halves keeps the threads busy to
// the end when one of them runs slower, and the chunks shrink towards the end
// of the input (down to an eighth) so that the threads finish close together
// instead of one waiting for the other's last full chunk. A load's texts are
// then all taken from the heaps of those threads: a later load finds the
// blocks its caller released there ready for reuse, and the calling thread's
// heap, which gives the large blocks of the load, holds no small blocks to
// sort first.
template <typename Body, typename Alongside>
void forEachChunkOnWorkers(std::size_t count, Body&& body, Alongside&& alongside) {
    constexpr std::size_t kChunk = 8192;
    constexpr std::size_t kLastChunk = kChunk / 8;
    std::size_t threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    threads = std::min(threads, (count + kChunk - 1) / kChunk);
    if (threads <= 1) {
        alongside();
        body(std::size_t{0}, count);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureMutex;
    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            try {
                std::size_t begin = next.load(std::memory_order_relaxed);
                for (;;) {
                    if (begin >= count) break;
                    const std::size_t size = std::clamp((count - begin) / (threads * 4), kLastChunk, kChunk);
                    if (!next.compare_exchange_weak(begin, begin + size, std::memory_order_relaxed)) continue;
                    body(begin, std::min(count, begin + size));
                    begin = next.load(std::memory_order_relaxed);
                }
            } catch (...) {
                next.store(count, std::memory_order_relaxed);
                const std::lock_guard<std::mutex> lock(failureMutex);
                if (!failure) failure = std::current_exception();
            }
        });
    }
    try {
        alongside();
    } catch (...) {
        // Reported over a failure of the threads, which may come from
        // waiting on this work.
        const std::lock_guard<std::mutex> lock(failureMutex);
        failure = std::current_exception();
    }
    for (auto& worker : workers) worker.join();
    if (failure) std::rethrow_exception(failure);
}

// The records of a load in one block, made on the calling thread a step at a
// time while the threads of the load already fill the steps made, instead of
// all of them before the load starts. While the records are made, a helper
// asks the system for the pages of all but the first few megabytes, front to
// back, so that they are cleared side by side with the making: clearing a
// page is quicker than making its records, so the helper stays ahead, and the
// making faults in only the pages it reaches first. The requests only map
// pages and leave their bytes alone, so they may run while records are made
// and filled. The block never moves (its room is reserved up front).
class RecordSlots {
public:
    explicit RecordSlots(std::size_t count) : data(nullptr), count_(count) {
        records_.reserve(count);
        data = records_.data();
    }
    // Makes all the records; a thread that waits for them stops waiting with
    // an error if this fails.
    void makeAll() {
        try {
            std::thread helper;
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
            const std::size_t bytes = count_ * sizeof(TransactionRecord);
            if (bytes >= (std::size_t{64} << 20) && std::thread::hardware_concurrency() > 1) {
                constexpr std::uintptr_t kPage = 4096;
                const auto start = reinterpret_cast<std::uintptr_t>(data);
                // Not advised for huge pages: on this kind of machine a fresh
                // huge page now and then stalled the load for most of a second.
                const std::uintptr_t begin = (start + bytes / 32 + kPage - 1) & ~(kPage - 1);
                const std::uintptr_t end = (start + bytes) & ~(kPage - 1);
                try {
                    helper = std::thread(
                        [begin, end] { madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE); });
                } catch (const std::system_error&) {
                    // Without a helper the making faults the pages in itself.
                }
            }
#endif
            constexpr std::size_t kStep = 8192;
            for (std::size_t at = 0; at < count_;) {
                at = std::min(count_, at + kStep);
                records_.resize(at);
                made_.store(at, std::memory_order_release);
            }
            if (helper.joinable()) helper.join();
        } catch (...) {
            failed_.store(true, std::memory_order_release);
            throw;
        }
    }
    // Waits until the records [0, end) are made.
    void waitFor(std::size_t end) const {
        while (made_.load(std::memory_order_acquire) < end) {
            if (failed_.load(std::memory_order_acquire)) throw std::runtime_error("record slots were not made");
            std::this_thread::yield();
        }
    }
    std::vector<TransactionRecord> take() { return std::move(records_); }

    TransactionRecord* data;

private:
    std::size_t count_;
    std::vector<TransactionRecord> records_;
    std::atomic<std::size_t> made_{0};
    std::atomic<bool> failed_{false};
};

// A parsed list lays each element out in one stretch of its arena: the texts
// of its members, its nested records, then its own member table. Asking for
// that stretch a few elements ahead keeps the walk over the members from
// waiting on memory. The stretch is asked for a part at a time, between the
// steps of the load of an element: asking for all of it at once fills every
// line request the core can have open, and the requests then wait for one
// another instead of overlapping the work on the element.
constexpr std::size_t kPrefetchAhead = 2;

class ElementPrefetch {
public:
    // Only the element's own slot is read here: its member table is found
    // from the slot, without reading the table itself.
    void start(const boost::json::value* element) {
        if (element == nullptr || !element->is_object()) {
            at_ = end_ = 0;
            return;
        }
        constexpr std::uintptr_t kBefore = 3136;
        constexpr std::uintptr_t kAfter = 2176;
        const auto table = reinterpret_cast<std::uintptr_t>(element->get_object().begin());
        at_ = table - kBefore;
        end_ = table + kAfter;
    }
    // Asks for the next `lines` cache lines of the stretch.
    void step(std::size_t lines) {
        for (; lines > 0 && at_ < end_; --lines, at_ += 64) __builtin_prefetch(reinterpret_cast<const void*>(at_));
    }
    void finish() { step(std::numeric_limits<std::size_t>::max()); }

private:
    std::uintptr_t at_ = 0;
    std::uintptr_t end_ = 0;
};

// Drops the slots of skipped elements, keeping the order.
void keepLoaded(std::vector<TransactionRecord>& records, const std::vector<std::uint8_t>& loaded) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (!loaded[i]) continue;
        if (kept != i) records[kept] = std::move(records[i]);
        ++kept;
    }
    records.erase(records.begin() + static_cast<std::ptrdiff_t>(kept), records.end());
}

// The same for values kept beside the records.
void keepLoaded(std::vector<std::uint64_t>& values, const std::vector<std::uint8_t>& loaded) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!loaded[i]) continue;
        values[kept++] = values[i];
    }
    values.resize(kept);
}

}  // namespace

std::vector<TransactionRecord> normalizeTransactionRecords(const boost::json::value& list, const NodeMaps& maps) {
    if (!list.is_array()) return {};
    const auto& array = list.get_array();
    RecordSlots slots(array.size());
    std::vector<std::uint8_t> loaded(array.size(), 0);
    // Hashes of the ids given, for the check that they are all distinct.
    std::vector<std::uint64_t> idHashes(array.size(), 0);
    std::atomic<bool> anyEmptyId{false};
    forEachChunkOnWorkers(array.size(), [&](std::size_t begin, std::size_t end) {
        LoadContext ctx(maps);
        bool emptyId = false;
        slots.waitFor(end);
        ElementPrefetch ahead;
        for (std::size_t i = begin; i < end; ++i) {
            ahead.finish();
            ahead.start(i + kPrefetchAhead < end ? &array[i + kPrefetchAhead] : nullptr);
            ahead.step(24);
            const boost::json::value& element = array[i];
            if (!element.is_object()) continue;
            const JsonSource src(element.get_object());
            ahead.step(20);
            TransactionRecord& record = slots.data[i];
            if (!normalizeFields(src, ctx, record)) continue;
            ahead.step(20);
            loaded[i] = 1;
            const boost::json::value* stored = src.slots[Operation];
            const std::string_view operationId = src.label(OperationId, ctx.scratch);
            if (!operationId.empty()) {
                record.operationId = SharedText(operationId, ctx.arena);
            } else if (stored != nullptr && stored->is_object()) {
                if (const auto* id = stored->get_object().if_contains("operationId")) {
                    record.operationId = SharedText(looseLabel(LooseValue::of(id), ctx.scratch), ctx.arena);
                }
            }
            if (const auto* payloads = src.slots[OpReturnPayloads]; payloads != nullptr && !payloads->is_null()) {
                if (!payloads->is_array() || !payloads->get_array().empty()) {
                    record.opReturnPayloads = normalizeBitcoinOpReturnPayloads(*payloads);
                }
            }
            const auto* fromMembers = src.slots[FromClusterMembers];
            const auto* toMembers = src.slots[ToClusterMembers];
            if (fromMembers != nullptr) membersInto(fromMembers, ctx.scratch, record.fromClusterMembers);
            if (toMembers != nullptr) membersInto(toMembers, ctx.scratch, record.toClusterMembers);
            record.fromClusterCount = std::max(wholeCount(src.get(FromClusterCount)),
                                               static_cast<std::int64_t>(record.fromClusterMembers.size()));
            record.toClusterCount = std::max(wholeCount(src.get(ToClusterCount)),
                                             static_cast<std::int64_t>(record.toClusterMembers.size()));
            const std::string_view id = src.label(Id, ctx.scratch);
            if (!id.empty()) record.id = SharedText(id, ctx.arena);
            emptyId = emptyId || id.empty();
            idHashes[i] = idHash(id);
            attachStoredCanonicalOperation(record, stored, ctx.storedOperation);
        }
        if (emptyId) anyEmptyId.store(true, std::memory_order_relaxed);
    }, [&] { slots.makeAll(); });
    std::vector<TransactionRecord> out = slots.take();
    keepLoaded(out, loaded);
    keepLoaded(idHashes, loaded);
    assignIds(out, std::move(idHashes), anyEmptyId.load(std::memory_order_relaxed));
    return out;
}

std::vector<TransactionRecord> normalizeTransactionRecords(const std::vector<TransactionRecord>& records,
                                                           const NodeMaps& maps) {
    std::vector<TransactionRecord> out(records.size());
    std::vector<std::uint8_t> loaded(records.size(), 0);
    forEachPart(records.size(), [&](std::size_t begin, std::size_t end) {
        LoadContext ctx(maps);
        for (std::size_t i = begin; i < end; ++i) {
            const TransactionRecord& element = records[i];
            const RecordSource src{element};
            TransactionRecord& record = out[i];
            if (!normalizeFields(src, ctx, record)) continue;
            loaded[i] = 1;
            const TextWriter<RecordSource> write{src, ctx.interner, ctx.arena};
            const std::string_view operationId = trimText(element.operationId);
            if (!operationId.empty()) write.set(record.operationId, OperationId, operationId);
            else if (element.operation) record.operationId = element.operation->operationId;
            if (!element.opReturnPayloads.empty()) {
                record.opReturnPayloads = normalizeBitcoinOpReturnPayloads(element.opReturnPayloads);
            }
            membersInto(element.fromClusterMembers, record.fromClusterMembers);
            membersInto(element.toClusterMembers, record.toClusterMembers);
            record.fromClusterCount = std::max<std::int64_t>(std::max<std::int64_t>(element.fromClusterCount, 0),
                                                             static_cast<std::int64_t>(record.fromClusterMembers.size()));
            record.toClusterCount = std::max<std::int64_t>(std::max<std::int64_t>(element.toClusterCount, 0),
                                                           static_cast<std::int64_t>(record.toClusterMembers.size()));
            write.set(record.id, Id, trimText(element.id));
            attachLoadedCanonicalOperation(record, element.operation ? &*element.operation : nullptr);
        }
    });
    keepLoaded(out, loaded);
    assignIds(out);
    return out;
}

// ---- Writing ----

namespace {

struct ObjectWriter {
    std::string& out;
    bool first = true;

    std::string& key(std::string_view name) {
        out.push_back(first ? '{' : ',');
        first = false;
        out.push_back('"');
        out.append(name);
        out.append("\":");
        return out;
    }
    void text(std::string_view name, std::string_view value) { appendJsonString(key(name), value); }
    void number(std::string_view name, double value) { appendJsonNumber(key(name), value); }
    void optionalNumber(std::string_view name, const std::optional<double>& value) {
        if (value) number(name, *value);
        else key(name).append("null");
    }
    void boolean(std::string_view name, bool value) { key(name).append(value ? "true" : "false"); }
    void texts(std::string_view name, const std::vector<std::string>& values) {
        std::string& o = key(name);
        o.push_back('[');
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i > 0) o.push_back(',');
            appendJsonString(o, values[i]);
        }
        o.push_back(']');
    }
    void close() {
        if (first) out.push_back('{');
        out.push_back('}');
    }
};

std::optional<double> widen(const std::optional<int>& value) {
    if (!value) return std::nullopt;
    return static_cast<double>(*value);
}

}  // namespace

void appendOpReturnPayloadJson(std::string& out, const OpReturnPayload& payload) {
    ObjectWriter w{out};
    w.number("outputIndex", static_cast<double>(payload.outputIndex));
    w.text("dataHex", payload.dataHex);
    w.text("decodedText", payload.decodedText);
    w.text("displayText", payload.displayText);
    w.close();
}

void appendCanonicalOperationJson(std::string& out, const CanonicalOperation& op) {
    ObjectWriter w{out};
    w.number("schemaVersion", op.schemaVersion);
    w.text("chainCode", op.chainCode);
    w.text("networkKey", op.networkKey);
    w.text("txHash", op.txHash);
    w.text("operationId", op.operationId);
    w.optionalNumber("operationOrder", op.operationOrder);
    w.text("from", op.from);
    w.text("to", op.to);
    w.text("fromNodeId", op.fromNodeId);
    w.text("toNodeId", op.toNodeId);
    {
        ObjectWriter asset{w.key("asset")};
        asset.text("type", op.asset.type);
        asset.text("symbol", op.asset.symbol);
        asset.text("name", op.asset.name);
        asset.text("address", op.asset.address);
        asset.text("canonical", op.asset.canonical);
        asset.optionalNumber("decimals", op.asset.decimals);
        asset.close();
    }
    {
        ObjectWriter amount{w.key("amount")};
        amount.text("exact", op.amount.exact);
        amount.number("value", op.amount.value);
        amount.text("raw", op.amount.raw);
        amount.optionalNumber("decimals", op.amount.decimals);
        amount.close();
    }
    w.text("operationType", op.operationType);
    {
        ObjectWriter source{w.key("source")};
        source.text("kind", op.source.kind);
        source.text("provider", op.source.provider);
        source.text("tabKey", op.source.tabKey);
        source.text("rawId", op.source.rawId);
        source.text("confidenceReason", op.source.confidenceReason);
        source.close();
    }
    w.number("confidence", op.confidence);
    w.number("timestampMs", op.timestampMs);
    w.close();
}

void appendTransactionRecordJson(std::string& out, const TransactionRecord& r) {
    ObjectWriter w{out};
    w.text("id", r.id);
    w.number("datasetId", static_cast<double>(r.datasetId));
    w.text("from", r.from);
    w.text("to", r.to);
    w.text("fromAddress", r.fromAddress);
    w.text("toAddress", r.toAddress);
    w.text("fromNodeId", r.fromNodeId);
    w.text("toNodeId", r.toNodeId);
    w.text("token", r.token);
    w.text("tokenSymbol", r.tokenSymbol);
    w.text("tokenDisplay", r.tokenDisplay);
    w.text("tokenCanonical", r.tokenCanonical);
    w.text("tokenAddress", r.tokenAddress);
    w.text("mint", r.mint);
    w.number("value", r.value);
    w.text("valueExact", r.valueExact);
    w.optionalNumber("valueDecimals", widen(r.valueDecimals));
    w.number("timeMs", r.timeMs);
    w.text("txHash", r.txHash);
    w.text("chain", r.chain);
    w.text("chainCode", r.chainCode);
    w.text("networkKey", r.networkKey);
    w.text("sourceType", r.sourceType);
    w.text("sourceProvider", r.sourceProvider);
    w.text("sourceLookupKey", r.sourceLookupKey);
    w.text("sourceTag", r.sourceTag);
    w.text("destinationTag", r.destinationTag);
    w.text("memo", r.memo);
    w.text("logIndex", r.logIndex);
    w.text("txIndex", r.txIndex);
    if (!r.tabKey.empty()) w.text("tabKey", r.tabKey);
    w.text("operationId", r.operationId);
    w.text("direction", r.direction);
    w.optionalNumber("operationOrder", r.operationOrder);
    w.boolean("changeLikely", r.changeLikely);
    w.text("changeReason", r.changeReason);
    w.number("changeConfidence", r.changeConfidence);
    {
        std::string& o = w.key("opReturnPayloads");
        o.push_back('[');
        for (std::size_t i = 0; i < r.opReturnPayloads.size(); ++i) {
            if (i > 0) o.push_back(',');
            appendOpReturnPayloadJson(o, r.opReturnPayloads[i]);
        }
        o.push_back(']');
    }
    w.boolean("bitcoinImportCluster", r.bitcoinImportCluster);
    w.text("bitcoinImportClusterReason", r.bitcoinImportClusterReason);
    w.boolean("coinJoinLikely", r.coinJoinLikely);
    w.text("coinJoinReason", r.coinJoinReason);
    w.text("fromClusterLabel", r.fromClusterLabel);
    w.text("toClusterLabel", r.toClusterLabel);
    w.texts("fromClusterMembers", r.fromClusterMembers);
    w.texts("toClusterMembers", r.toClusterMembers);
    w.number("fromClusterCount", static_cast<double>(r.fromClusterCount));
    w.number("toClusterCount", static_cast<double>(r.toClusterCount));
    w.number("bitcoinInputCount", static_cast<double>(r.bitcoinInputCount));
    w.number("bitcoinOutputCount", static_cast<double>(r.bitcoinOutputCount));
    w.text("fetchedAt", r.fetchedAt);
    if (r.operation) appendCanonicalOperationJson(w.key("operation"), *r.operation);
    w.close();
}

std::string serializeTransactionRecords(const std::vector<TransactionRecord>& records) {
    std::string out;
    out.reserve(records.size() * 1800 + 2);
    out.push_back('[');
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i > 0) out.push_back(',');
        appendTransactionRecordJson(out, records[i]);
    }
    out.push_back(']');
    return out;
}

}  // namespace zarev::wb
