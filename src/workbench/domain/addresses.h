#pragma once
// Addresses: their canonical text and the chain their form reveals.
//
// Forms recognised (tested on the text as given, first match wins):
//   evm      "0x" and exactly 40 hexadecimal digits of either case
//   tron     "T" and exactly 33 base58 characters
//   xrp      "r" and 24 to 34 base58 characters
//   bitcoin  "1" or "3" and 25 to 34 base58 characters, or "bc1" and 11 to 71
//            bech32 data characters (the whole text in either case)
//   solana   32 to 44 base58 characters
// anything else is "other", which is not a chain code.

#include <optional>
#include <string>
#include <string_view>

namespace zarev::wb {

// "evm", "tron", "xrp", "bitcoin", "solana" or "other".
std::string_view detectAddressChain(std::string_view address);

// Whether the trimmed value is 32 to 44 base58 characters that decode to 31 to
// 33 bytes.
bool isLikelySolanaAddress(std::string_view value);

// The canonical text of an address, or empty when the value cannot be one:
// a bridge node id comes back normalised, a composite node id ("tron:T...")
// gives its address part, hexadecimal "0x" and bech32 "bc1" addresses are
// lower-cased, every other address is trimmed but keeps its case. Empty
// text, more than 256 UTF-16 units or a control character give empty.
std::string normalizeAddress(std::string_view value);

// Same as normalizeAddress; the result views `value` when the canonical text
// is a part of it, else `buffer`, which it then overwrites.
std::string_view normalizeAddress(std::string_view value, std::string& buffer);

// The chain detected from the form of the canonical address of `value`; the
// same as detectAddressChain(normalizeAddress(value)) without building it.
std::string_view detectNormalizedAddressChain(std::string_view value);

// Chain label guessed from the two endpoint addresses: the sender's chain,
// else the recipient's, as a short label; empty when neither form is known.
std::string_view inferChainLabel(std::string_view fromAddress, std::string_view toAddress);

// One level of a composite node id "prefix:address" (the text trimmed). For an
// EVM prefix followed by two or more parts, the part after the prefix is a
// network hint and the rest the address ("ethereum:base:0x..."). The address
// part is returned as written, not normalised.
struct CompositeParts {
    std::string_view chain;    // chain code of the prefix; empty for "unknown"
    bool unknown = false;      // prefix "unknown", any case
    std::string_view hint;     // network hint: the EVM part, else the prefix
    std::string_view address;  // the rest
};
std::optional<CompositeParts> splitCompositeParts(std::string_view value);

}  // namespace zarev::wb
