#include "host/storage/sorted_json.h"

#include "common/json_writer.h"
#include "common/quick_json_events.h"
#include "common/text.h"
#include "host/storage/json_checks.h"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>

namespace zarev::host {

namespace {

// Pieces grow up to this size; a longer value keeps its own pieces, which
// containers move instead of copying.
constexpr std::size_t kPieceSize = std::size_t(1) << 20;
constexpr std::size_t kSmallPiece = 4096;

class Rope {
public:
    // The piece of its own to append about `more` bytes to.
    std::string& tail(std::size_t more) {
        if (pieces_.empty() || pieces_.back().borrowed.data() != nullptr ||
            (pieces_.back().owned.size() + more > kPieceSize && !pieces_.back().owned.empty())) {
            // A rope that filled a piece is a long one: its next pieces start at full size.
            const bool long_ = !pieces_.empty() || more >= kSmallPiece;
            pieces_.emplace_back();
            if (long_) pieces_.back().owned.reserve(std::max(more, kPieceSize));
        }
        return pieces_.back().owned;
    }
    void append(std::string_view text) {
        tail(text.size()).append(text);
        size_ += text.size();
    }
    // `text` lives as long as the result: a long one is borrowed, not copied.
    void appendLasting(std::string_view text) {
        if (text.size() < kSmallPiece) return append(text);
        pieces_.emplace_back().borrowed = text;
        size_ += text.size();
    }
    void appendEscaped(std::string_view text) {
        std::string& piece = tail(text.size());
        const std::size_t before = piece.size();
        appendJsonStringContent(piece, text);
        size_ += piece.size() - before;
    }
    void append(Rope&& other) {
        for (SortedPiece& piece : other.pieces_) {
            if (piece.borrowed.data() == nullptr && piece.owned.size() < kSmallPiece) {
                append(piece.owned);
            } else {
                size_ += piece.view().size();
                pieces_.push_back(std::move(piece));
            }
        }
        other.pieces_.clear();
        other.size_ = 0;
    }
    std::size_t size() const { return size_; }
    std::vector<SortedPiece> take() { return std::move(pieces_); }

private:
    std::vector<SortedPiece> pieces_;
    std::size_t size_ = 0;
};

bool keyBytesLess(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

// A member of an object being read: its key, its value's text and the first
// protected key found inside the value (a path suffix such as ".a[0].b").
struct Member {
    std::string key;
    Rope value;
    std::optional<std::string> protectedPath;
};

// An object's text with its members in key order, keeping the last of equal
// keys, and the first protected key a walk over them meets.
Rope finishObject(std::vector<Member>& members, std::optional<std::string>& found) {
    // Stable, so that of equal keys the last one read comes last: it is the one kept.
    std::stable_sort(members.begin(), members.end(),
                     [](const Member& a, const Member& b) { return keyBytesLess(a.key, b.key); });
    Rope text;
    text.append("{");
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
    return text;
}

std::string elementPath(std::size_t index, const std::string& inside) {
    return "[" + std::to_string(index) + "]" + inside;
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
        std::optional<std::string> found;
        Rope text = finishObject(frame.members, found);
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
        if (!frame.protectedPath && found) frame.protectedPath = elementPath(frame.count, *found);
        if (frame.count++ > 0) frame.text.append(",");
        frame.text.append(std::move(value));
    }

    std::vector<Frame> frames_;
    std::string key_;
    Rope string_;
    bool inString_ = false;
};

// Reads text whose every string is already written as this writer writes it
// (only the escapes it makes, lower-case hex) and whose numbers are plain
// integers of at most 18 digits. Such text comes out of the sorted form
// unchanged but for member order, so strings are copied without being
// unescaped and escaped again. Anything else, errors included, it declines,
// and the parser reads the text instead.
class CanonicalReader {
public:
    CanonicalReader(std::string_view text, unsigned maxDepth)
        : p_(text.data()), end_(text.data() + text.size()), maxDepth_(maxDepth) {}

    bool read(Rope& out, std::optional<std::string>& found, bool& rootIsObject) {
        skipSpace();
        if (p_ == end_) return false;
        rootIsObject = *p_ == '{';
        if (!value(out, found, 0)) return false;
        skipSpace();
        return p_ == end_;
    }

private:
    void skipSpace() { p_ = skipJsonSpace(p_, end_); }
    bool separator(char close, bool& closed) { return jsonSeparator(p_, end_, close, closed); }

    bool literal(std::string_view word, Rope& out) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
        p_ += word.size();
        out.append(word);
        return true;
    }

    bool integer(Rope& out) {
        const char* start = p_;
        if (*p_ == '-') ++p_;
        const char* digits = p_;
        while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        const std::size_t count = static_cast<std::size_t>(p_ - digits);
        if (count == 0 || count > 18 || (count > 1 && *digits == '0')) return false;
        if (*start == '-' && count == 1 && *digits == '0') return false;  // "-0"
        if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
        out.append(std::string_view(start, static_cast<std::size_t>(p_ - start)));
        return true;
    }

    static bool hexLower(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
    static int hexValue(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

    enum class Scan { Closed, Failed, Stopped };

    // Scans string content from `p` (at the start of a character or escape)
    // to the closing quote, leaving `p` on it; with `stop`, returns Stopped
    // when `p` reaches exactly that place. With `plain` no escape at all is
    // accepted.
    // The letters of the one-letter escapes canonical text may hold.
    static bool isShortCanonicalEscape(char e) {
        return e == '"' || e == '\\' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't';
    }

    static Scan scanString(const char*& p, const char* end, const char* stop, bool plain) {
        for (;;) {
#if defined(__SSE2__)
            // Whole chunks before the stop, the one-letter escapes inside
            // them passed over by their places; anything else is left to
            // the byte-by-byte reading below.
            for (const char* limit = stop != nullptr ? stop : end; limit - p >= std::ptrdiff_t(kChunk);) {
                std::uint64_t high = 0;
                std::uint64_t stops = stringStopsOfChunk(p, high);
                std::size_t at = kChunk;
                while (stops != 0) {
                    at = static_cast<std::size_t>(__builtin_ctzll(stops));
                    if (plain || p[at] != '\\' || at + 1 == kChunk || !isShortCanonicalEscape(p[at + 1])) break;
                    stops &= at + 2 >= kChunk ? 0 : ~std::uint64_t(0) << (at + 2);
                    at = kChunk;
                }
                p += at;
                if (at < kChunk) break;
            }
#endif
            p = skipPlainStringText(p, stop != nullptr ? stop : end);
            if (p == stop) return Scan::Stopped;
            if (p == end) return Scan::Failed;
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"') return Scan::Closed;
            if (c < 0x20) return Scan::Failed;
            if (plain || end - p < 2) return Scan::Failed;
            if (isShortCanonicalEscape(p[1])) {
                p += 2;
            } else {
                if (p[1] != 'u' || end - p < 6 || p[2] != '0' || p[3] != '0' || !hexLower(p[4]) || !hexLower(p[5])) {
                    return Scan::Failed;
                }
                const int code = hexValue(p[4]) * 16 + hexValue(p[5]);
                if (code >= 0x20 || code == '\b' || code == '\f' || code == '\n' || code == '\r' || code == '\t') {
                    return Scan::Failed;
                }
                p += 6;
            }
            // An escape that ran over the stop: no stopping any more.
            if (stop != nullptr && p > stop) stop = nullptr;
        }
    }

    // Strings at least this long from their start to the end of the text
    // are scanned in two halves on two threads.
    static constexpr std::size_t kSplitMinimum = std::size_t(8) << 20;
    static constexpr std::size_t kSplitProbe = std::size_t(1) << 20;

    // A place near the middle of [from, end) that starts a character or an
    // escape in any string that spans it: the byte before it is ASCII and can
    // be neither the start nor an inner byte of an escape nor a quote. Null
    // when none is found close by.
    static const char* splitPointOf(const char* from, const char* end) {
        const char* mid = from + (end - from) / 2;
        const char* last = std::min(end, mid + 4096);
        for (const char* q = mid; q < last; ++q) {
            const auto c = static_cast<unsigned char>(q[-1]);
            const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            if (c >= 0x20 && c < 0x80 && !hex && c != 'u' && c != '\\' && c != '"') return q;
        }
        return nullptr;
    }

    // The string at p_ (its opening quote), raw, quotes included; with
    // `plain` no escape at all is accepted.
    bool string(std::string_view& raw, bool plain) {
        const char* start = p_++;
        const char* split = nullptr;
        if (!plain && static_cast<std::size_t>(end_ - p_) >= kSplitMinimum) {
            // Only a string still open after its first part is worth a second
            // thread: most strings close long before it.
            switch (scanString(p_, end_, p_ + kSplitProbe, false)) {
                case Scan::Failed: return false;
                case Scan::Closed: break;
                case Scan::Stopped: split = splitPointOf(p_, end_); break;
            }
        }
        if (split != nullptr) {
            // The second half is scanned as if the string reached it; that
            // guess is used only when the first half runs into it.
            const char* second = split;
            Scan secondScan = Scan::Failed;
            bool secondValid = false;
            std::thread helper([&] {
                secondScan = scanString(second, end_, nullptr, false);
                if (secondScan == Scan::Closed) secondValid = isValidUtf8(std::string_view(split, static_cast<std::size_t>(second - split)));
            });
            const Scan firstScan = scanString(p_, end_, split, false);
            const bool firstValid =
                firstScan == Scan::Stopped && isValidUtf8(std::string_view(start, static_cast<std::size_t>(split - start)));
            helper.join();
            if (firstScan == Scan::Stopped) {
                // Both halves start at a character, so each is valid alone
                // exactly when the whole is.
                if (secondScan != Scan::Closed || !firstValid || !secondValid) return false;
                p_ = second + 1;
                raw = std::string_view(start, static_cast<std::size_t>(p_ - start));
                return true;
            }
            if (firstScan == Scan::Failed) return false;
        } else if (scanString(p_, end_, nullptr, plain) != Scan::Closed) {
            return false;
        }
        ++p_;  // the closing quote
        raw = std::string_view(start, static_cast<std::size_t>(p_ - start));
        return isValidUtf8(raw);
    }

    bool value(Rope& out, std::optional<std::string>& found, unsigned depth) {
        if (p_ == end_) return false;
        switch (*p_) {
            case '{': return object(out, found, depth + 1);
            case '[': return array(out, found, depth + 1);
            case '"': {
                std::string_view raw;
                if (!string(raw, false)) return false;
                out.appendLasting(raw);
                return true;
            }
            case 't': return literal("true", out);
            case 'f': return literal("false", out);
            case 'n': return literal("null", out);
            default: return integer(out);
        }
    }

    bool object(Rope& out, std::optional<std::string>& found, unsigned depth) {
        if (depth > maxDepth_) return false;
        ++p_;
        std::vector<Member> members;
        skipSpace();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
        } else {
            for (;;) {
                if (p_ == end_ || *p_ != '"') return false;
                std::string_view raw;
                if (!string(raw, true)) return false;
                Member& member = members.emplace_back();
                member.key.assign(raw.substr(1, raw.size() - 2));
                skipSpace();
                if (p_ == end_ || *p_ != ':') return false;
                ++p_;
                skipSpace();
                bool closed = false;
                if (!value(member.value, member.protectedPath, depth) || !separator('}', closed)) return false;
                if (closed) break;
            }
        }
        out.append(finishObject(members, found));
        return true;
    }

    bool array(Rope& out, std::optional<std::string>& found, unsigned depth) {
        if (depth > maxDepth_) return false;
        ++p_;
        out.append("[");
        skipSpace();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            out.append("]");
            return true;
        }
        for (std::size_t index = 0;; ++index) {
            if (index > 0) out.append(",");
            Rope element;
            std::optional<std::string> inside;
            if (!value(element, inside, depth)) return false;
            if (!found && inside) found = elementPath(index, *inside);
            out.append(std::move(element));
            bool closed = false;
            if (!separator(']', closed)) return false;
            if (closed) break;
        }
        out.append("]");
        return true;
    }

    const char* p_;
    const char* end_;
    unsigned maxDepth_;
};

}  // namespace

std::string SortedJson::joined() const {
    std::string text;
    text.reserve(size);
    for (const SortedPiece& piece : pieces) text += piece.view();
    return text;
}

namespace detail {

std::optional<SortedJson> sortCanonicalJson(std::string_view text, unsigned maxDepth) {
    Rope root;
    std::optional<std::string> found;
    bool rootIsObject = false;
    if (!CanonicalReader(text, maxDepth).read(root, found, rootIsObject)) return std::nullopt;
    SortedJson result;
    result.size = root.size();
    result.pieces = root.take();
    if (found) result.protectedPath = rootIsObject ? found->substr(1) : *found;
    return result;
}

}  // namespace detail

std::optional<SortedJson> writeSortedCompactJson(std::string_view text, unsigned maxDepth, std::string& error) {
    if (auto sorted = detail::sortCanonicalJson(text, maxDepth)) return sorted;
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
