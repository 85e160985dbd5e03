#pragma once
// Streaming form of checkNestingDepth and checkProtectedKeys, for handlers of
// boost::json::basic_parser that validate large documents without building a
// value tree.
//
// The scan answers one question: would either check find anything in the tree
// the parser builds? Repeated keys matter here: the tree keeps only the last
// member of a repeated key, so a finding inside an earlier member of the same
// key is dropped when that later member arrives. Each open object keeps the keys
// of its members with findings (normally none), so this costs nothing on clean
// input.

#include "host/storage/json_checks.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zarev::host::detail {

class NestingAndKeyScan {
public:
    NestingAndKeyScan() : frames_(kJsonParserDepthLimit + 1) {}

    void reset() {
        open_ = 0;
        rootFlagged_ = false;
    }

    // Containers open around the next value; the next value's depth is this plus one.
    std::size_t openContainers() const { return open_; }
    bool insideObject() const { return open_ > 0 && frames_[open_ - 1].isObject; }

    // A complete member key of the innermost open object.
    void key(std::string_view key) {
        Frame& frame = frames_[open_ - 1];
        if (!frame.flagged.empty()) {
            std::erase_if(frame.flagged, [key](const std::string& earlier) { return earlier == key; });
        }
        key_.assign(key.data(), key.size());
        if (isProtectedKey(key)) frame.flagged.push_back(key_);
    }

    void scalar() {
        if (open_ >= kMaxJsonNestingDepth) flagCurrentValue();
    }

    void beginContainer(bool isObject) {
        if (open_ >= kMaxJsonNestingDepth) flagCurrentValue();
        Frame& frame = frames_[open_];
        frame.isObject = isObject;
        frame.anyElementFlagged = false;
        frame.flagged.clear();
        if (insideObject()) frame.memberKey.assign(key_);
        ++open_;
    }

    void endContainer() {
        const Frame& frame = frames_[--open_];
        const bool found = frame.isObject ? !frame.flagged.empty() : frame.anyElementFlagged;
        if (!found) return;
        if (open_ == 0) {
            rootFlagged_ = true;
        } else if (Frame& parent = frames_[open_ - 1]; parent.isObject) {
            parent.flagged.push_back(frame.memberKey);
        } else {
            parent.anyElementFlagged = true;
        }
    }

    // After the whole document: true when neither check finds anything.
    bool passed() const { return !rootFlagged_; }

private:
    struct Frame {
        bool isObject = false;
        // Arrays: whether any element has a finding.
        bool anyElementFlagged = false;
        // The key this container is the value of, when its parent is an object.
        std::string memberKey;
        // Objects: keys of members with a finding (a later member of the same key drops them).
        std::vector<std::string> flagged;
    };

    // The value about to start (or just met) has a finding.
    void flagCurrentValue() {
        if (open_ == 0) {
            rootFlagged_ = true;
        } else if (Frame& frame = frames_[open_ - 1]; frame.isObject) {
            frame.flagged.push_back(key_);
        } else {
            frame.anyElementFlagged = true;
        }
    }

    // One frame per possible level; the parser never opens more than its depth limit.
    std::vector<Frame> frames_;
    std::size_t open_ = 0;
    std::string key_;
    bool rootFlagged_ = false;
};

// Joins a key or string delivered in parts.
class PartJoiner {
public:
    void part(std::string_view s) { buffer_.append(s.data(), s.size()); }
    // The whole text, given the final part. Valid until the next call.
    std::string_view finish(std::string_view last) {
        if (buffer_.empty()) return last;
        buffer_.append(last.data(), last.size());
        joined_.swap(buffer_);
        buffer_.clear();
        return joined_;
    }

private:
    std::string buffer_;
    std::string joined_;
};

}  // namespace zarev::host::detail
