#pragma once
// A workspace snapshot text that the live workspace's record and the undo
// history hold together: the text never changes once made, so holders share
// it instead of each keeping a copy of what can be a hundred megabytes.

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace zarev::wb {

class SnapshotText {
public:
    SnapshotText() = default;
    SnapshotText(std::string text)  // NOLINT(google-explicit-constructor): a text is a snapshot text
        : text_(text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text))) {}
    SnapshotText(const char* text) : SnapshotText(std::string(text)) {}  // NOLINT(google-explicit-constructor)

    SnapshotText& operator=(std::string text) { return *this = SnapshotText(std::move(text)); }
    SnapshotText& operator=(const char* text) { return *this = SnapshotText(std::string(text)); }
    SnapshotText(const SnapshotText&) = default;
    SnapshotText(SnapshotText&&) noexcept = default;
    SnapshotText& operator=(const SnapshotText&) = default;
    SnapshotText& operator=(SnapshotText&&) noexcept = default;

    const std::string& str() const { return text_ ? *text_ : emptyText(); }
    operator const std::string&() const { return str(); }  // NOLINT(google-explicit-constructor)
    operator std::string_view() const { return str(); }     // NOLINT(google-explicit-constructor)
    std::string_view view() const { return str(); }
    const char* data() const { return str().data(); }
    std::size_t size() const { return str().size(); }
    bool empty() const { return size() == 0; }
    void clear() { text_.reset(); }

    friend bool operator==(const SnapshotText& a, const SnapshotText& b) {
        return a.text_ == b.text_ || a.str() == b.str();
    }
    friend bool operator==(const SnapshotText& a, std::string_view b) { return a.str() == b; }
    friend bool operator==(const SnapshotText& a, const std::string& b) { return a.str() == b; }
    friend bool operator==(const SnapshotText& a, const char* b) { return a.str() == b; }
    friend std::ostream& operator<<(std::ostream& out, const SnapshotText& text) { return out << text.str(); }

private:
    static const std::string& emptyText() {
        static const std::string empty;
        return empty;
    }

    std::shared_ptr<const std::string> text_;
};

}  // namespace zarev::wb
