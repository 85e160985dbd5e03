#pragma once
// Block-explorer links for addresses and transaction hashes. Which explorer
// serves a network is a setting; the paths are fixed per network:
//   tron                     /#/address/{address}   /transaction/{hash}/overview
//   xrp, solana              /account/{address}     /tx/{hash}
//   bitcoin and EVM networks /address/{address}     /tx/{hash}
// Every link is https; the address or hash is percent-encoded as a URI
// component.

#include <optional>
#include <string>
#include <string_view>

namespace zarev::wb {

// The explorer host (and optional port) of each network.
struct ExplorerHosts {
    std::string ethereum = "etherscan.io";
    std::string base = "basescan.org";
    std::string arbitrum = "arbiscan.io";
    std::string optimism = "optimistic.etherscan.io";
    std::string polygon = "polygonscan.com";
    std::string bsc = "bscscan.com";
    std::string tron = "tronscan.org";
    std::string xrp = "xrpscan.com";
    std::string bitcoin = "mempool.space";
    std::string solana = "solscan.io";
};

const ExplorerHosts& defaultExplorerHosts();

struct ExplorerConfig {
    std::string_view networkKey;
    std::string addressBase;      // the address follows
    std::string transactionBase;  // the hash follows
};

// The explorer of the network named by `networkKey` (with `chainCode` as
// hint), else of the chain's network ("evm" gives ethereum's); none when
// neither names one.
std::optional<ExplorerConfig> getExplorerConfigForNetwork(std::string_view networkKey,
                                                          std::string_view chainCode = {},
                                                          const ExplorerHosts& hosts = defaultExplorerHosts());

// Link to a transaction, or empty. On Tron, Bitcoin and the XRP Ledger a
// "0x" + 64 hexadecimal hash is linked without its prefix, in lower case.
std::string getTransactionExplorerUrl(std::string_view txHash, std::string_view chainCode = {},
                                      std::string_view networkKey = {},
                                      const ExplorerHosts& hosts = defaultExplorerHosts());

// Link to an address, or empty. Without a chain or network the address form
// chooses the explorer.
std::string getAddressExplorerUrl(std::string_view address, std::string_view chainCode = {},
                                  std::string_view networkKey = {},
                                  const ExplorerHosts& hosts = defaultExplorerHosts());

// Letters, digits and - _ . ! ~ * ' ( ) stay; every other byte becomes %XX.
std::string encodeUriComponent(std::string_view text);

}  // namespace zarev::wb
