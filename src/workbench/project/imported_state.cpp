/*
 * Refuses an imported JSON tree that nests too deep or carries a credential or account key
 * anywhere in it. validateImportedPersistedState hands the tree to a Walker, which descends depth
 * first and keeps a stack of path steps so that a failure can name where it happened. Each object
 * key goes through isProtectedImportKey, which keeps per-thread verdicts and otherwise folds the
 * key to lower-case letters and digits before matching it. The first offence throws PlainError and
 * ends the walk.
 */
#include "workbench/project/imported_state.h"

#include "workbench/core/app_error.h"

#include "common/key_verdicts.h"

#include <algorithm>
#include <vector>

namespace zarev::wb {

namespace {

// Expects a key already folded to lower-case letters and digits. The size switch compares each
// exact name only against keys of its length; "Pass-Phrase" folds to "passphrase", size 10, and
// matches.
bool normalizedKeyIsProtected(std::string_view key) {
    if (key.ends_with("apikey") || key.ends_with("apitoken")) return true;  // tronscanapikey, zarevapitoken, ...
    switch (key.size()) {
        case 8: if (key == "password") return true; break;
        case 10: if (key == "passphrase" || key == "buyeremail") return true; break;
        case 12: if (key == "accountemail") return true; break;
        case 13: if (key == "authorization") return true; break;
        case 19: if (key == "authorizationheader") return true; break;
        default: break;
    }
    // The size guards equal the substring lengths, so shorter keys skip the search; "My_Keyring2"
    // folds to "mykeyring2" and is protected.
    return (key.size() >= 10 && key.find("credential") != std::string_view::npos) ||
           (key.size() >= 7 && key.find("keyring") != std::string_view::npos);
}

// One step of the path from the root: a key, or a list index when key is null.
struct PathStep {
    // Points at the loop-local key in visit; it is read only while its step is still on the path.
    const std::string_view* key;
    std::size_t index;
};

class Walker {
public:
    explicit Walker(const ImportedStateCheckOptions& options)
        : label_(options.label), maxDepth_(std::max<std::size_t>(1, options.maxDepth)) {}

    void visit(const boost::json::value& value, std::size_t depth) {
        // With the default limit 64, a value at depth 65 throws before any of its children are
        // looked at.
        if (depth > maxDepth_) {
            throw PlainError(label_ + " exceeds the maximum JSON nesting depth of " + std::to_string(maxDepth_) + ".");
        }
        if (const auto* array = value.if_array()) {
            for (std::size_t i = 0; i < array->size(); ++i) {
                // Pushing before the recursion and popping after keeps path_ equal to the chain
                // from the root to the current value.
                path_.push_back({nullptr, i});
                visit((*array)[i], depth + 1);
                path_.pop_back();
            }
        } else if (const auto* object = value.if_object()) {
            for (const auto& member : *object) {
                const std::string_view key = member.key();
                // Pushed before the check so the error path ends with the offending key:
                // {"a":[{"Password":1}]} reports "a[0].Password".
                path_.push_back({&key, 0});
                if (isProtectedImportKey(key)) {
                    throw PlainError(label_ + " contains a protected credential or account field: " + pathText() + ".");
                }
                visit(member.value(), depth + 1);
                path_.pop_back();
            }
        }
    }

private:
    // Keys are joined with "." only after earlier text; indexes attach with no separator, so a
    // root list gives "[0].x".
    std::string pathText() const {
        std::string out;
        for (const PathStep& step : path_) {
            if (step.key == nullptr) {
                out += '[';
                out += std::to_string(step.index);
                out += ']';
            } else {
                if (!out.empty()) out += '.';
                out += *step.key;
            }
        }
        return out;
    }

    std::string label_;
    std::size_t maxDepth_;
    std::vector<PathStep> path_;
};

}  // namespace

namespace {

bool foldedKeyIsProtected(std::string_view key) {
    // Keys are short in practice: normalise on the stack.
    char small[96];
    std::string large;
    std::size_t length = 0;
    for (const char c : key) {
        char kept;
        if (c >= 'A' && c <= 'Z') {
            kept = static_cast<char>(c + ('a' - 'A'));
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            kept = c;
        } else {
            continue;
        }
        if (length < sizeof small) {
            small[length++] = kept;
        } else {
            if (large.empty()) large.assign(small, length);
            large += kept;
        }
    }
    // Fewer than six kept characters cannot match: "apikey" is the shortest protected form, and
    // "a-p-i" keeps only three.
    if (length < 6 && large.empty()) return false;  // shorter than the shortest protected form
    return normalizedKeyIsProtected(large.empty() ? std::string_view(small, length) : std::string_view(large));
}

}  // namespace

bool isProtectedImportKey(std::string_view key) {
    // Snapshots repeat the same member names over and over.
    thread_local KeyVerdicts<256> verdicts;
    return verdicts.answer(key, foldedKeyIsProtected);
}

void validateImportedPersistedState(const boost::json::value& value, const ImportedStateCheckOptions& options) {
    Walker walker(options);
    walker.visit(value, 1);
}

}  // namespace zarev::wb
