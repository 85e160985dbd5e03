#pragma once
// Transaction identity keys: the texts by which two records are recognised as
// the same movement, whether they name the token by symbol or by contract,
// carry log and trace indexes or not, have a hash or not, or sit under a
// network key or a generic chain.
//
// Everything derives from one identity descriptor per record. Build it once
// (into a reused descriptor on hot paths) and derive every key family from
// it; the record-level functions further down are conveniences that build a
// descriptor each time.
//
// Keys are fields joined by "|":
//   "hash"|scope|hash part|from|to|token               canonical, with a hash
//   "lookup"|provider (else "source")|lookup key        canonical, lookup form
//   "fallback"|scope|from|to|token|amount|time          fallback (canonical without either)
//   "txhash"|scope|hash part|from|to|token              hash key
//   "txhash-loose"|scope|hash|from|to|token|amount      loose hash key
//   "lookup"|provider|lookup key                        provider lookup key
//   "hashless-pair-from-hashed"|<fallback key>          hashless pair keys
//   "hashless-pair-from-hashless"|<fallback key>
//   "operation-core"|scope|hash part|from|to            metadata-agnostic keys
//   "operation-core-loose"|scope|hash|from|to|amount
//   "operation-core-fallback"|scope|from|to|amount|time
//   "operation-cross-network"|hash part|fromAddress|toAddress     cross-network keys
//   "operation-cross-network-loose"|hash|fromAddress|toAddress|amount
// scope = network key, else chain code, else chain label, else "unknown";
// hash part = hash ":" the non-empty of log index and tx index, or hash ":"
// amount when both are empty; amount = exact amount without sign, else "na";
// time = milliseconds as decimal text, else "na".

#include "workbench/core/transaction_record.h"
#include "workbench/domain/node_identity.h"
#include "workbench/domain/text_rules.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarev::wb {

inline constexpr std::string_view IDENTITY_UNKNOWN_TOKEN = "UNKNOWN";
inline constexpr std::string_view IDENTITY_KEY_OPERATION_CORE_LOOSE = "operation-core-loose";

// ---- Text forms ----

// The hash in identity form: trimmed; Solana signatures unchanged (they are
// case-sensitive); on Tron, Bitcoin and the XRP Ledger "0x" + 64 hexadecimal
// digits becomes the 64 digits in lower case; anything else lower-cased.
std::string normalizeTransactionHash(std::string_view value, std::string_view chainCode = {});
void normalizeTransactionHash(std::string_view value, std::string_view chainCode, std::string& out);

// The token in identity form: trimmed, "UNKNOWN" when empty or any case of
// "unknown"; EVM "0x" hexadecimal lower-cased; Solana mints (32-44 base58) and
// Tron tokens ("T" + at least 20 base58) unchanged; XRP Ledger "CUR.issuer"
// with the currency upper-cased; anything else upper-cased.
std::string normalizeTransactionToken(std::string_view value, std::string_view chainCode = {});
void normalizeTransactionToken(std::string_view value, std::string_view chainCode, std::string& out);

// Whether `text` is a network-scoped node id as every normalisation leaves it:
// a known network key, ":", and a canonical address without ":". Normalising
// such an id gives it back. `knownCanonical`, when given, is an address
// already known to be canonical.
bool isCanonicalNetworkNodeId(std::string_view text, std::string_view knownCanonical = {});

// ---- Asset identity ----

// The first of tokenCanonical, tokenAddress, mint, token that names an asset
// unambiguously on the chain (an EVM contract, optionally "#" token id; a
// Solana mint; a Tron contract or numeric token id; an XRP Ledger
// "CUR.issuer"), in identity form; empty when none does. The chain is
// `chainCode`, else the record's chainCode, else its chain.
std::string getTransactionAuthoritativeAssetIdentity(const TransactionRecord& record, std::string_view chainCode = {});

// The identity forms of token, tokenCanonical, tokenAddress, mint,
// tokenSymbol, tokenDisplay, without "UNKNOWN" and repeats; ["UNKNOWN"] when
// none is left.
std::vector<std::string> getTransactionTokenIdentityVariants(const TransactionRecord& record,
                                                             std::string_view chainCode = {});

// ---- Descriptor ----

struct TransactionIdentityOptions {
    // Fallbacks for fields the record lacks.
    std::string_view chainCode;
    std::string_view networkKey;
    std::string_view chainLabel;
    std::string_view sourceProvider;
    std::string_view sourceLookupKey;
    // The workspace's node maps; generic "evm:" ids may resolve through them.
    NodeMaps nodeMaps;
};

// Two records may be the same movement only when their authoritative asset
// identities agree or one of them has none. The candidate's identity is read
// with the options' chain code (else its own chain), the existing record's
// with its own chain code (else the candidate's).
bool canMatchTransactionAssetIdentity(const TransactionRecord& candidate, const TransactionRecord& existing,
                                      const TransactionIdentityOptions& options = {});

// The identity fields of one record. Reuse one descriptor across records to
// keep its buffers.
struct TransactionIdentityDescriptor {
    std::string_view chainCode;   // chain code or empty
    std::string chainLabel;
    std::string_view networkKey;  // network key or empty
    std::string from;             // endpoint node ids
    std::string to;
    std::string fromAddress;      // raw endpoint addresses
    std::string toAddress;
    // Whether fromAddress / toAddress are canonical addresses (normalizeAddress
    // gives them back), as when they come from an address text.
    bool fromAddressCanonical = false;
    bool toAddressCanonical = false;
    std::string txHash;           // identity form
    std::string valueExact;       // exact amount without sign, or empty
    double timeMs = 0;            // NaN when unknown
    std::string sourceProvider;   // lower case
    std::string sourceLookupKey;
    std::string logIndex;
    std::string txIndex;

    // Derived texts used by several keys.
    std::string hashPart;  // empty without a hash
    std::string timeText;  // decimal text, else "na"

    std::size_t tokenVariantCount() const { return tokenSpans_.size(); }
    std::string_view tokenVariant(std::size_t i) const {
        return std::string_view(tokenText_).substr(tokenSpans_[i].first, tokenSpans_[i].second);
    }
    std::vector<std::string> tokenVariants() const;
    std::string_view token() const { return tokenVariant(0); }

    // Network key, else chain code, else chain label, else "unknown".
    std::string_view scope() const;
    std::string_view amountText() const { return valueExact.empty() ? std::string_view("na") : valueExact; }
    bool hasEndpoints() const { return !from.empty() && !to.empty(); }
    bool hasHash() const { return !txHash.empty(); }
    bool hasIndex() const { return !logIndex.empty() || !txIndex.empty(); }
    // The token variants are exactly ["UNKNOWN"].
    bool hasUnknownToken() const { return tokenVariantCount() == 1 && token() == IDENTITY_UNKNOWN_TOKEN; }

    // Used by the builder.
    void clearTokenVariants();
    void addTokenVariant(std::string_view variant);

private:
    std::string tokenText_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> tokenSpans_;
};

void buildTransactionIdentityDescriptor(const TransactionRecord& record, const TransactionIdentityOptions& options,
                                        TransactionIdentityDescriptor& out);
// Asks for the texts a descriptor reads of `record` to be brought towards the
// cache: a loop over many records calls it a few records ahead, so that the
// texts, which live apart from the records, arrive while others are worked on.
void prefetchTransactionIdentityFields(const TransactionRecord& record);
// Asks for the part of the record that holds those texts' handles; called
// further ahead than prefetchTransactionIdentityFields, which reads them.
void prefetchTransactionRecordFields(const TransactionRecord& record);
TransactionIdentityDescriptor buildTransactionIdentityDescriptor(const TransactionRecord& record,
                                                                 const TransactionIdentityOptions& options = {});

// ---- Single keys from a descriptor ----
// Each appends its key to `out` and returns true, or appends nothing and
// returns false when the key does not exist for the descriptor (every key
// needs both endpoints; hash keys need a hash; cross-network keys need both
// raw addresses). An empty `token` means the descriptor's first token.

bool appendCanonicalIdentityKey(const TransactionIdentityDescriptor& d, std::string& out, std::string_view token = {});
bool appendFallbackIdentityKey(const TransactionIdentityDescriptor& d, std::string& out, std::string_view token = {});
bool appendHashIdentityKey(const TransactionIdentityDescriptor& d, std::string& out, std::string_view token = {});
bool appendLooseHashIdentityKey(const TransactionIdentityDescriptor& d, std::string& out, std::string_view token = {});
bool appendProviderLookupIdentityKey(const TransactionIdentityDescriptor& d, std::string& out);
// `fromHashed` picks "hashless-pair-from-hashed" over "hashless-pair-from-hashless".
bool appendHashlessPairIdentityKey(const TransactionIdentityDescriptor& d, bool fromHashed, std::string& out,
                                   std::string_view token = {});
bool appendOperationCoreKey(const TransactionIdentityDescriptor& d, std::string& out);
bool appendLooseOperationCoreKey(const TransactionIdentityDescriptor& d, std::string& out);
bool appendFallbackOperationCoreKey(const TransactionIdentityDescriptor& d, std::string& out);
bool appendCrossNetworkKey(const TransactionIdentityDescriptor& d, std::string& out);
bool appendLooseCrossNetworkKey(const TransactionIdentityDescriptor& d, std::string& out);

// The canonical key with the token replaced by the authoritative asset
// identity when there is one.
bool appendTransactionOperationIdentity(const TransactionIdentityDescriptor& d, std::string_view authoritativeAsset,
                                        std::string& out);

// ---- Key families from a descriptor ----

// Keys in order without repeats and without empty keys, in one buffer.
class IdentityKeyList {
public:
    void clear() {
        text_.clear();
        ends_.clear();
    }
    std::size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    std::string_view operator[](std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(text_).substr(begin, ends_[i] - begin);
    }
    bool contains(std::string_view key) const;
    std::vector<std::string> toStrings() const;
    // Every key's text, one after the other; key i ends at keyEnd(i).
    std::string_view text() const { return text_; }
    std::size_t keyEnd(std::size_t i) const { return ends_[i]; }

    class const_iterator {
    public:
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        const_iterator(const IdentityKeyList* list, std::size_t i) : list_(list), i_(i) {}
        std::string_view operator*() const { return (*list_)[i_]; }
        const_iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return i_ == other.i_; }

    private:
        const IdentityKeyList* list_;
        std::size_t i_;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    // Appending a key: write it to the buffer from openKey(), then
    // closeKey() keeps it unless it is empty or already listed.
    std::string& openKey() {
        pending_ = text_.size();
        return text_;
    }
    void closeKey();

private:
    std::string text_;
    std::vector<std::uint32_t> ends_;
    std::size_t pending_ = 0;
};

// Keys under which a stored record is indexed.
void collectTransactionIdentityLookupKeys(const TransactionIdentityDescriptor& d, IdentityKeyList& out);
// Keys under which an incoming candidate is searched.
void collectTransactionIdentitySearchKeys(const TransactionIdentityDescriptor& d, IdentityKeyList& out);
// The same keys as strings of their own.
void collectTransactionIdentitySearchKeyTexts(const TransactionIdentityDescriptor& d, std::vector<std::string>& out);
// The same keys written into caller memory: their texts one after the other
// from `chars` (room for transactionIdentitySearchKeysTextBound characters),
// a view of each into `views` (room for transactionIdentitySearchKeysCountBound
// views), in order. A key that ends another key views that key's text: the
// canonical key with a hash ends the first hash key ("tx" + it), a fallback
// key ends its hashless pair key. Returns the number of keys; `charsUsed`
// receives the number of characters written.
std::size_t transactionIdentitySearchKeysTextBound(const TransactionIdentityDescriptor& d);
std::size_t transactionIdentitySearchKeysCountBound(const TransactionIdentityDescriptor& d);
std::size_t writeTransactionIdentitySearchKeys(const TransactionIdentityDescriptor& d, char* chars,
                                               std::string_view* views, std::size_t& charsUsed);
// With a hash the operation-core key and its loose form, else the no-hash
// operation-core key; none contains the token.
void collectTransactionMetadataAgnosticIdentityKeys(const TransactionIdentityDescriptor& d, IdentityKeyList& out);
// With a hash and both raw addresses the cross-network key and its loose form.
void collectTransactionCrossNetworkConflictKeys(const TransactionIdentityDescriptor& d, IdentityKeyList& out);
// The loose hash key of each token variant.
void collectTransactionLooseHashKeys(const TransactionIdentityDescriptor& d, IdentityKeyList& out);

// Everything the merge lookup needs of one record, built in one pass.
enum class IdentityKeyUse { Stored, Incoming };
struct TransactionIdentityKeys {
    TransactionIdentityDescriptor descriptor;
    std::string canonical;           // empty without endpoints
    std::string authoritativeAsset;  // empty when none
    std::string operationIdentity;   // empty without endpoints
    IdentityKeyList identityKeys;    // lookup keys (Stored) or search keys (Incoming)
    IdentityKeyList metadataAgnosticKeys;
    IdentityKeyList crossNetworkKeys;
};
void buildTransactionIdentityKeys(const TransactionRecord& record, const TransactionIdentityOptions& options,
                                  IdentityKeyUse use, TransactionIdentityKeys& out);

// ---- Key hashes ----
// A 64-bit hash of a key, the same whether it is computed from the key's text
// or straight from a descriptor's fields without writing the key: the text is
// read as its "|"-separated fields, each field hashed on its own and the
// field hashes folded in order. A record's fields are then hashed once and
// each key costs one fold per field.

std::uint64_t hashIdentityKey(std::string_view key);
// The same for a key of one field, a text that holds no "|".
std::uint64_t hashSingleFieldIdentityKey(std::string_view field);

// The hashes of a descriptor's key families, in the order and with the
// omissions of the text lists (a family lists each hash once).
struct TransactionIdentityKeyHashes {
    std::uint64_t canonical = 0;          // 0 without endpoints
    std::uint64_t operationIdentity = 0;  // 0 without endpoints
    std::vector<std::uint64_t> identityKeys;  // lookup keys (Stored) or search keys (Incoming)
    std::vector<std::uint64_t> metadataAgnosticKeys;
    std::vector<std::uint64_t> crossNetworkKeys;
    std::vector<std::uint64_t> looseHashKeys;  // only when asked for
    // No field a key holds contains "|" (scope, hash part, endpoints, raw
    // addresses, amount, time, source, token variants), so that every key
    // reads as exactly the fields it was built from.
    bool plainFields = true;
    // hashIdentityKey of the descriptor's transaction hash, 0 without one.
    std::uint64_t txHashKey = 0;
    // The scope and the two endpoint ids hashed together (0 without
    // endpoints). Every key of the families above holds these three fields,
    // but for the keys without endpoints (`keysWithoutEndpoints`: the
    // canonical key in lookup form, the provider lookup key); so with plain
    // fields, two records whose keys meet otherwise share this hash.
    std::uint64_t endpointScopeKey = 0;
    bool keysWithoutEndpoints = false;
};
// `authoritativeAsset` is the record's authoritative asset identity (empty
// when none); `withLooseHash` also fills `looseHashKeys`.
void hashTransactionIdentityKeys(const TransactionIdentityDescriptor& d, std::string_view authoritativeAsset,
                                 IdentityKeyUse use, bool withLooseHash, TransactionIdentityKeyHashes& out);
// The same, also writing the other use's family (search keys for Stored,
// lookup keys for Incoming) to `otherFamily` from the same field hashes.
void hashTransactionIdentityKeys(const TransactionIdentityDescriptor& d, std::string_view authoritativeAsset,
                                 IdentityKeyUse use, bool withLooseHash, TransactionIdentityKeyHashes& out,
                                 std::vector<std::uint64_t>& otherFamily);
// The lookup keys (Stored) or search keys (Incoming) alone.
void hashTransactionIdentityKeyFamily(const TransactionIdentityDescriptor& d, IdentityKeyUse use,
                                      std::vector<std::uint64_t>& out);
// The chain an asset identity is read with: `chainCode`, else the record's
// chainCode, else its chain.
std::string_view transactionAuthoritativeChain(const TransactionRecord& record, std::string_view chainCode);
// The authoritative asset identity read as the identity keys read it (with
// the options' chain code as fallback).
void transactionAuthoritativeAssetIdentity(const TransactionRecord& record, const TransactionIdentityOptions& options,
                                           std::string& out);

// ---- Record-level conveniences (one descriptor each) ----

std::string buildCanonicalTransactionIdentity(const TransactionRecord& record,
                                              const TransactionIdentityOptions& options = {});
std::string buildTransactionOperationIdentity(const TransactionRecord& record,
                                              const TransactionIdentityOptions& options = {});
std::vector<std::string> getTransactionIdentityLookupKeys(const TransactionRecord& record,
                                                          const TransactionIdentityOptions& options = {});
std::vector<std::string> getTransactionIdentitySearchKeys(const TransactionRecord& record,
                                                          const TransactionIdentityOptions& options = {});
std::vector<std::string> buildTransactionMetadataAgnosticIdentityKeys(const TransactionRecord& record,
                                                                      const TransactionIdentityOptions& options = {});
std::vector<std::string> buildTransactionCrossNetworkConflictKeys(const TransactionRecord& record,
                                                                  const TransactionIdentityOptions& options = {});
bool transactionIdentityHasUnknownToken(const TransactionRecord& record,
                                        const TransactionIdentityOptions& options = {});

}  // namespace zarev::wb
