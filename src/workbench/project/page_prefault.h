#pragma once
// Mapping the pages of a large fresh buffer on a helper thread while another
// thread fills it from the front: the first touch of each page (zeroing and
// mapping it) is then done on the other core, and the writer finds the pages
// in place. The contents are never changed (pages already mapped are left as
// they are), so the helper may run at any time; where the writer overtakes
// it, the writer maps the pages itself, as it would without the helper.

#include <atomic>
#include <cstddef>
#include <thread>

namespace zarev::wb {

class PagePrefault {
public:
    // Buffers shorter than this are left to the writer.
    static constexpr std::size_t kMinimum = std::size_t(8) << 20;

    PagePrefault() = default;
    // Starts mapping the whole pages of [data, data + size).
    PagePrefault(char* data, std::size_t size);
    ~PagePrefault();
    PagePrefault(const PagePrefault&) = delete;
    PagePrefault& operator=(const PagePrefault&) = delete;

    // Stops the helper (it finishes the step it is in) and waits for it.
    void stop();

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace zarev::wb
