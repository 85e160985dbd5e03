#include "host/storage/json_checks.h"

#include "common/key_verdicts.h"
#include "host/storage/host_error.h"

#include <algorithm>
#include <string>
#include <vector>

namespace zarev::host {

namespace {

const std::string kNestingMessage =
    "Imported JSON exceeds the maximum nesting depth of " + std::to_string(kMaxJsonNestingDepth) + ".";

bool normalizedKeyIsProtected(std::string_view key) {
    // The shortest protected form is "apikey".
    if (key.size() < 6) return false;
    static constexpr std::string_view kExact[] = {
        "password",       "passphrase",      "accountemail",        "buyeremail",     "lifiapikey",
        "tronscanapikey", "debridgeapikey",  "etherscanapikey",     "alchemysolanaapikey", "zarevapitoken",
    };
    for (std::string_view name : kExact) {
        if (key == name) return true;
    }
    return key.find("credential") != std::string_view::npos || key.find("keyring") != std::string_view::npos ||
           key.ends_with("apikey") || key.ends_with("apitoken");
}

void checkDepthFrom(const boost::json::value& value, std::size_t depth) {
    if (depth > kMaxJsonNestingDepth) fail(kNestingMessage);
    if (const auto* array = value.if_array()) {
        for (const auto& element : *array) checkDepthFrom(element, depth + 1);
    } else if (const auto* object = value.if_object()) {
        for (const auto& member : *object) checkDepthFrom(member.value(), depth + 1);
    }
}

void checkKeysFrom(const boost::json::value& value, std::string& path, bool top, std::string_view label) {
    if (const auto* array = value.if_array()) {
        const std::size_t parentLength = path.size();
        for (std::size_t i = 0; i < array->size(); ++i) {
            path += '[';
            path += std::to_string(i);
            path += ']';
            checkKeysFrom((*array)[i], path, false, label);
            path.resize(parentLength);
        }
        return;
    }
    const auto* object = value.if_object();
    if (!object) return;
    std::vector<const boost::json::key_value_pair*> members;
    members.reserve(object->size());
    for (const auto& member : *object) members.push_back(&member);
    // string_view compares as unsigned bytes: UTF-8 byte order.
    std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->key() < b->key(); });
    const std::size_t parentLength = path.size();
    for (const auto* member : members) {
        const std::string_view key = member->key();
        if (!top) path += '.';
        path += key;
        if (isProtectedKey(key)) {
            fail(std::string(label) + " contains a protected credential or account field: " + path + ".");
        }
        checkKeysFrom(member->value(), path, false, label);
        path.resize(parentLength);
    }
}

}  // namespace

boost::json::parse_options hostJsonParseOptions() {
    boost::json::parse_options options;
    options.max_depth = kJsonParserDepthLimit;
    options.allow_comments = false;
    options.allow_trailing_commas = false;
    options.allow_invalid_utf8 = false;
    return options;
}

bool parseHostJson(std::string_view text, boost::json::value& out, boost::json::storage_ptr storage) {
    boost::json::error_code ec;
    boost::json::value parsed = boost::json::parse(text, ec, std::move(storage), hostJsonParseOptions());
    if (ec) return false;
    out = std::move(parsed);
    return true;
}

void checkNestingDepth(const boost::json::value& value) { checkDepthFrom(value, 1); }

namespace {

bool foldedKeyIsProtected(std::string_view key) {
    // Keys are short in practice: normalise into a stack buffer, and only a key
    // with more than 64 letters and digits into a string.
    char small[64];
    std::string large;
    std::size_t length = 0;
    for (const char c : key) {
        const auto byte = static_cast<unsigned char>(c);
        char kept;
        if (byte >= 'A' && byte <= 'Z') {
            kept = static_cast<char>(byte + ('a' - 'A'));
        } else if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')) {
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
    return normalizedKeyIsProtected(large.empty() ? std::string_view(small, length) : std::string_view(large));
}

}  // namespace

bool isProtectedKey(std::string_view key) {
    // Documents repeat the same member names over and over.
    thread_local KeyVerdicts<256> verdicts;
    return verdicts.answer(key, foldedKeyIsProtected);
}

void checkProtectedKeys(const boost::json::value& value, std::string_view label) {
    std::string path;
    checkKeysFrom(value, path, true, label);
}

}  // namespace zarev::host
