#include "workbench/project/page_prefault.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

#include <sys/mman.h>
#include <unistd.h>

namespace zarev::wb {

namespace {
// Mapped in steps of this size, so that a stop is noticed soon.
constexpr std::uintptr_t kStep = std::uintptr_t(1) << 20;
}  // namespace

PagePrefault::PagePrefault(char* data, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
    if (data == nullptr || size < kMinimum) return;
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pageSize <= 0) return;
    const auto page = static_cast<std::uintptr_t>(pageSize);
    const auto first = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (first + page - 1) / page * page;
    const std::uintptr_t end = (first + size) / page * page;
    if (begin >= end) return;
    try {
        thread_ = std::thread([this, begin, end] {
            for (std::uintptr_t at = begin; at < end && !stop_.load(std::memory_order_relaxed); at += kStep) {
                // Fails on kernels without it: the writer then maps the pages.
                if (::madvise(reinterpret_cast<void*>(at), std::min(kStep, end - at), MADV_POPULATE_WRITE) != 0) break;
            }
        });
    } catch (const std::system_error&) {
        // No thread: the writer maps the pages.
    }
#else
    (void)data;
    (void)size;
#endif
}

PagePrefault::~PagePrefault() { stop(); }

void PagePrefault::stop() {
    stop_.store(true, std::memory_order_relaxed);
    if (thread_.joinable()) thread_.join();
}

}  // namespace zarev::wb
