#include "host/storage/sorted_json.h"

#include "common/json_writer.h"
#include "host/storage/json_checks.h"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>

namespace zarev::host {

namespace {

// Pieces grow up to this size; a longer value keeps its own pieces, which
// containers move instead of copying.
constexpr std::size_t kPieceSize = std::size_t(1) << 20;
constexpr std::size_t kSmallPiece = 4096;

class Rope {
public:
    // The piece to append about `more` bytes to.
    std::string& tail(std::size_t more) {
        if (pieces_.empty() || (pieces_.back().size() + more > kPieceSize && !pieces_.back().empty())) {
            // A rope that filled a piece is a long one: its next pieces start at full size.
            const bool long_ = !pieces_.empty() || more >= kSmallPiece;
            pieces_.emplace_back();
            if (long_) pieces_.back().reserve(std::max(more, kPieceSize));
        }
        return pieces_.back();
    }
    void append(std::string_view text) {
        tail(text.size()).append(text);
        size_ += text.size();
    }
    void appendEscaped(std::string_view text) {
        std::string& piece = tail(text.size());
        const std::size_t before = piece.size();
        appendJsonStringContent(piece, text);
        size_ += piece.size() - before;
    }
    void append(Rope&& other) {
        for (std::string& piece : other.pieces_) {
            if (piece.size() < kSmallPiece) {
                append(piece);
            } else {
                size_ += piece.size();
                pieces_.push_back(std::move(piece));
            }
        }
        other.pieces_.clear();
        other.size_ = 0;
    }
    std::size_t size() const { return size_; }
    std::vector<std::string> take() { return std::move(pieces_); }

private:
    std::vector<std::string> pieces_;
    std::size_t size_ = 0;
};

bool keyBytesLess(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

class SortingHandler {
public:
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    Rope root;
    std::optional<std::string> rootProtected;
    bool rootIsObject = false;

    bool on_document_begin(boost::json::error_code&) { return true; }
    bool on_document_end(boost::json::error_code&) { return true; }

    bool on_object_begin(boost::json::error_code&) {
        if (frames_.empty()) rootIsObject = true;
        frames_.emplace_back().object = true;
        return true;
    }
    bool on_object_end(std::size_t, boost::json::error_code&) {
        Frame frame = std::move(frames_.back());
        frames_.pop_back();
        std::vector<Member>& members = frame.members;
        // Stable, so that of equal keys the last one read comes last: it is the one kept.
        std::stable_sort(members.begin(), members.end(),
                         [](const Member& a, const Member& b) { return keyBytesLess(a.key, b.key); });
        Rope text;
        text.append("{");
        std::optional<std::string> found;
        bool first = true;
        std::string head;
        for (std::size_t i = 0; i < members.size(); ++i) {
            Member& member = members[i];
            if (i + 1 < members.size() && members[i + 1].key == member.key) continue;
            head.clear();
            if (!first) head.push_back(',');
            first = false;
            appendJsonString(head, member.key);
            head.push_back(':');
            text.append(head);
            text.append(std::move(member.value));
            if (!found) {
                if (isProtectedKey(member.key)) {
                    found = "." + member.key;
                } else if (member.protectedPath) {
                    found = "." + member.key + *member.protectedPath;
                }
            }
        }
        text.append("}");
        finishValue(std::move(text), std::move(found));
        return true;
    }
    bool on_array_begin(boost::json::error_code&) {
        frames_.emplace_back().object = false;
        frames_.back().text.append("[");
        return true;
    }
    bool on_array_end(std::size_t, boost::json::error_code&) {
        Frame frame = std::move(frames_.back());
        frames_.pop_back();
        frame.text.append("]");
        finishValue(std::move(frame.text), std::move(frame.protectedPath));
        return true;
    }
    bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
        key_.append(s.data(), s.size());
        return true;
    }
    bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code&) {
        key_.append(s.data(), s.size());
        frames_.back().pendingKey = std::move(key_);
        key_.clear();
        return true;
    }
    bool on_string_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
        if (!inString_) {
            inString_ = true;
            string_.append("\"");
        }
        string_.appendEscaped(std::string_view(s.data(), s.size()));
        return true;
    }
    bool on_string(boost::json::string_view s, std::size_t n, boost::json::error_code& ec) {
        on_string_part(s, n, ec);
        inString_ = false;
        string_.append("\"");
        Rope value = std::move(string_);
        string_ = Rope();
        finishValue(std::move(value), std::nullopt);
        return true;
    }
    bool on_number_part(boost::json::string_view, boost::json::error_code&) { return true; }
    bool on_int64(std::int64_t i, boost::json::string_view, boost::json::error_code&) {
        scalar(std::to_string(i));
        return true;
    }
    bool on_uint64(std::uint64_t u, boost::json::string_view, boost::json::error_code&) {
        scalar(std::to_string(u));
        return true;
    }
    bool on_double(double d, boost::json::string_view, boost::json::error_code&) {
        std::string text;
        appendJsonNumber(text, d);
        scalar(text);
        return true;
    }
    bool on_bool(bool b, boost::json::error_code&) {
        scalar(b ? "true" : "false");
        return true;
    }
    bool on_null(boost::json::error_code&) {
        scalar("null");
        return true;
    }
    bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
    bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

private:
    struct Member {
        std::string key;
        Rope value;
        std::optional<std::string> protectedPath;
    };
    struct Frame {
        bool object = false;
        std::vector<Member> members;  // objects
        std::string pendingKey;       // objects: the key of the value being read
        Rope text;                    // arrays: the elements so far
        std::size_t count = 0;        // arrays
        std::optional<std::string> protectedPath;  // arrays: the first element's find
    };

    void scalar(std::string_view text) {
        if (!frames_.empty() && !frames_.back().object) {
            Frame& frame = frames_.back();
            if (frame.count++ > 0) frame.text.append(",");
            frame.text.append(text);
            return;
        }
        Rope value;
        value.append(text);
        finishValue(std::move(value), std::nullopt);
    }

    void finishValue(Rope&& value, std::optional<std::string> found) {
        if (frames_.empty()) {
            root = std::move(value);
            rootProtected = std::move(found);
            return;
        }
        Frame& frame = frames_.back();
        if (frame.object) {
            frame.members.push_back(Member{std::move(frame.pendingKey), std::move(value), std::move(found)});
            frame.pendingKey.clear();
            return;
        }
        if (!frame.protectedPath && found) frame.protectedPath = "[" + std::to_string(frame.count) + "]" + *found;
        if (frame.count++ > 0) frame.text.append(",");
        frame.text.append(std::move(value));
    }

    std::vector<Frame> frames_;
    std::string key_;
    Rope string_;
    bool inString_ = false;
};

}  // namespace

std::string SortedJson::joined() const {
    std::string text;
    text.reserve(size);
    for (const std::string& piece : pieces) text += piece;
    return text;
}

std::optional<SortedJson> writeSortedCompactJson(std::string_view text, unsigned maxDepth, std::string& error) {
    boost::json::parse_options options;
    options.max_depth = maxDepth;
    boost::json::basic_parser<SortingHandler> parser(options);
    boost::json::error_code ec;
    const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    if (!ec && used < text.size()) ec = boost::json::error::extra_data;
    if (ec) {
        error = ec.message();
        return std::nullopt;
    }
    SortingHandler& handler = parser.handler();
    SortedJson result;
    result.size = handler.root.size();
    result.pieces = handler.root.take();
    if (handler.rootProtected) {
        // A walk names a top-level member without the separator it gives nested ones.
        result.protectedPath = handler.rootIsObject ? handler.rootProtected->substr(1) : *handler.rootProtected;
    }
    return result;
}

}  // namespace zarev::host
