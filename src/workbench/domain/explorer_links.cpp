/*
 * Builds https block-explorer links for addresses and transaction hashes. A fixed table pairs each
 * network key with a pointer to the matching ExplorerHosts member and with its two path fragments.
 * configFor joins scheme, host and path into the two bases. getExplorerConfigForNetwork chooses a
 * table row by the normalized network, then by the chain. Both link builders normalize their
 * input, look up the config and append the percent-encoded text, and they return an empty string
 * when there is no link.
 */
#include "workbench/domain/explorer_links.h"

#include "common/text.h"
#include "workbench/domain/addresses.h"
#include "workbench/domain/chains.h"

namespace zarev::wb {

namespace {

// One row of the network table. `host` is a pointer to member, so the same row reads its host from
// whatever ExplorerHosts the caller passes, not only from the defaults.
struct ExplorerPaths {
    std::string_view networkKey;
    std::string ExplorerHosts::*host;
    std::string_view addressPath;
    std::string_view transactionPath;
};

// Rows are matched by exact key. A network key that is absent from this table gets no config, and
// so no link.
constexpr ExplorerPaths kPaths[] = {
    {"ethereum", &ExplorerHosts::ethereum, "/address/", "/tx/"},
    {"base", &ExplorerHosts::base, "/address/", "/tx/"},
    {"arbitrum", &ExplorerHosts::arbitrum, "/address/", "/tx/"},
    {"optimism", &ExplorerHosts::optimism, "/address/", "/tx/"},
    {"polygon", &ExplorerHosts::polygon, "/address/", "/tx/"},
    {"bsc", &ExplorerHosts::bsc, "/address/", "/tx/"},
    {"tron", &ExplorerHosts::tron, "/#/address/", "/transaction/"},
    {"xrp", &ExplorerHosts::xrp, "/account/", "/tx/"},
    {"bitcoin", &ExplorerHosts::bitcoin, "/address/", "/tx/"},
    {"solana", &ExplorerHosts::solana, "/account/", "/tx/"},
};

std::optional<ExplorerConfig> configFor(std::string_view networkKey, const ExplorerHosts& hosts) {
    for (const ExplorerPaths& paths : kPaths) {
        if (paths.networkKey != networkKey) continue;
        const std::string& host = hosts.*paths.host;
        ExplorerConfig config;
        // The key views the table's string literal, not the caller's `networkKey`, so it stays
        // valid after the caller's text is gone.
        config.networkKey = paths.networkKey;
        config.addressBase.append("https://").append(host).append(paths.addressPath);
        config.transactionBase.append("https://").append(host).append(paths.transactionPath);
        return config;
    }
    return std::nullopt;
}

// Exactly 66 characters: "0x" followed by 64 hexadecimal digits in either case. An upper-case "0X"
// prefix fails.
bool isPrefixedHash64(std::string_view hash) {
    if (hash.size() != 66 || hash[0] != '0' || hash[1] != 'x') return false;
    for (char c : hash.substr(2)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

}  // namespace

// One default-constructed set of hosts, built on first use and shared by every call that takes the
// default argument.
const ExplorerHosts& defaultExplorerHosts() {
    static const ExplorerHosts hosts;
    return hosts;
}

// Works on bytes, so each byte of a multibyte UTF-8 character is escaped separately: "é" (0xC3
// 0xA9) becomes %C3%A9, and a space becomes %20.
std::string encodeUriComponent(std::string_view text) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_' || c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' || c == '(' ||
                          c == ')';
        if (keep) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            // High nibble, then low nibble, in upper-case hexadecimal: "/" (0x2F) gives %2F.
            out.push_back(kHexDigits[c >> 4]);
            out.push_back(kHexDigits[c & 0xF]);
        }
    }
    return out;
}

std::optional<ExplorerConfig> getExplorerConfigForNetwork(std::string_view networkKey, std::string_view chainCode,
                                                          const ExplorerHosts& hosts) {
    if (auto config = configFor(normalizeNodeNetwork(networkKey, chainCode), hosts)) return config;
    const std::string_view chain = normalizeNodeChain(chainCode);
    // "evm" alone names no table row, so the default EVM network stands in. Any other chain is
    // tried as a network key, which finds a row only where the chain code equals a key in the
    // table.
    if (chain == "evm") return configFor(getDefaultEvmNetworkKey(), hosts);
    if (!chain.empty()) return configFor(chain, hosts);
    return std::nullopt;
}

std::string getTransactionExplorerUrl(std::string_view txHash, std::string_view chainCode,
                                      std::string_view networkKey, const ExplorerHosts& hosts) {
    // The network key stands in for a missing chain code, so a caller that passes only a network
    // still gets the Tron, Bitcoin and XRP hash rule.
    const std::string_view chain = normalizeNodeChain(!chainCode.empty() ? chainCode : networkKey);
    std::string_view hash = trimJsWhitespace(txHash);
    std::string lowered;
    // On these chains a 66-character "0xAB…" becomes the 64-character "ab…". `lowered` is declared
    // outside the if because `hash` keeps viewing it afterwards.
    if ((chain == "tron" || chain == "bitcoin" || chain == "xrp") && isPrefixedHash64(hash)) {
        lowered.assign(hash.substr(2));
        for (char& c : lowered) {
            if (c >= 'A' && c <= 'F') c = static_cast<char>(c + 32);
        }
        hash = lowered;
    }
    if (hash.empty()) return {};
    const auto config = getExplorerConfigForNetwork(networkKey, chainCode, hosts);
    if (!config) return {};
    std::string url = config->transactionBase + encodeUriComponent(hash);
    // The check uses the resolved network, so a Tron link reads base + hash + "/overview".
    if (config->networkKey == "tron") url += "/overview";
    return url;
}

std::string getAddressExplorerUrl(std::string_view address, std::string_view chainCode, std::string_view networkKey,
                                  const ExplorerHosts& hosts) {
    const std::string normalized = normalizeAddress(address);
    if (normalized.empty()) return {};
    auto config = getExplorerConfigForNetwork(networkKey, chainCode, hosts);
    // When the caller's chain and network resolve nothing, the chain detected from the address
    // form is tried as the chain code, with no network.
    if (!config) config = getExplorerConfigForNetwork({}, detectAddressChain(normalized), hosts);
    if (!config) return {};
    return config->addressBase + encodeUriComponent(normalized);
}

}  // namespace zarev::wb
