#pragma once
// Parsing snapshot text into a tree while watching for what the imported-state
// checks refuse (values nested deeper than IMPORTED_STATE_MAX_DEPTH, protected
// keys), so that a clean snapshot, by far the common case, need not be walked
// a second time.

#include <boost/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zarev::wb {

struct ParsedSnapshot {
    boost::json::value root;
    // False when the parser met nothing the imported-state checks refuse: the
    // tree then passes them (its repeated keys keep only one member, so it
    // holds no more than the text did).
    bool needsImportedStateCheck = true;
    // True when the text wrote a whole number as a fraction or with an
    // exponent ("1.0", "-0.0", "1e3"): the tree then holds a double where a
    // parse of its own compact writing would hold an integer.
    bool integralDoubles = false;
};

// An arena for a snapshot's tree, as boost::json::monotonic_resource, that a
// helper thread may fill at the same time as the thread that owns it: while a
// HelperLane of it lives on a thread, that thread's allocations come from a
// lane of their own. Values from both lanes share the one storage, so they
// move between each other's containers without a copy. Nothing is freed
// before the arena is.
class SnapshotArena final : public boost::json::memory_resource {
public:
    SnapshotArena() = default;
    SnapshotArena(const SnapshotArena&) = delete;
    SnapshotArena& operator=(const SnapshotArena&) = delete;

    class HelperLane {
    public:
        explicit HelperLane(const SnapshotArena& arena);
        ~HelperLane();
        HelperLane(const HelperLane&) = delete;
        HelperLane& operator=(const HelperLane&) = delete;

    private:
        const SnapshotArena* previous_;
    };

protected:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void*, std::size_t, std::size_t) override {}
    bool do_is_equal(const boost::json::memory_resource& other) const noexcept override { return this == &other; }

private:
    boost::json::monotonic_resource main_;
    boost::json::monotonic_resource helper_;
};

// None when the text is not JSON (standard JSON, valid UTF-8; at most 512
// levels deep, so that deeper-than-allowed nesting is still reported as such).
std::optional<ParsedSnapshot> parseSnapshotText(std::string_view text, boost::json::storage_ptr storage = {});

// The same parse, with a long list of transactions read in two halves on two
// threads: the second half from an element boundary near the middle of the
// text, which the first thread's reading must reach as the end of an element
// of the root's one "transactions" list (otherwise the text is read on one
// thread). Texts shorter than `splitFrom` are read on one thread. `text` is
// changed while it is read and given back as it was.
std::optional<ParsedSnapshot> parseSnapshotTextInHalves(std::string& text, SnapshotArena& arena,
                                                        std::size_t splitFrom = std::size_t(8) << 20);

// The same parse for a long text that arrives in parts, at most `room` bytes
// of them in all: the parts are gathered into one buffer, whose front a
// helper thread parses as it fills; once the last part is in, the rest is
// shared out between the helper and the caller as in parseSnapshotTextInHalves
// (with the same fallbacks). The tree is built in `arena`. With
// `utf8Checked` the caller vouches for the text being valid UTF-8 (or drops
// the result when it is not), and the parser does not check it again.
class GatheredSnapshotParser {
public:
    GatheredSnapshotParser(std::size_t room, SnapshotArena& arena, bool utf8Checked = false);
    ~GatheredSnapshotParser();
    GatheredSnapshotParser(const GatheredSnapshotParser&) = delete;
    GatheredSnapshotParser& operator=(const GatheredSnapshotParser&) = delete;

    void write(std::string_view part);
    // The last part; none when the whole text is not JSON.
    std::optional<ParsedSnapshot> finish(std::string_view last);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The same parse for a text that arrives in parts: the parts in order, then
// the last one; the result is what parseSnapshotText gives for the whole text.
class SnapshotTextParser {
public:
    explicit SnapshotTextParser(boost::json::storage_ptr storage = {});
    ~SnapshotTextParser();
    SnapshotTextParser(const SnapshotTextParser&) = delete;
    SnapshotTextParser& operator=(const SnapshotTextParser&) = delete;

    // False once the text can no longer be JSON (the rest may be left out).
    bool write(std::string_view part);
    // The last part; none when the whole text is not JSON.
    std::optional<ParsedSnapshot> finish(std::string_view last);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zarev::wb

// Dropping a tree in a snapshot arena frees nothing, as in a monotonic one.
template <>
struct boost::json::is_deallocate_trivial<zarev::wb::SnapshotArena> {
    static constexpr bool value = true;
};
