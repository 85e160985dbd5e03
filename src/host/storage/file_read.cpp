#include "host/storage/file_read.h"

#include "common/text.h"
#include "host/storage/host_error.h"
#include "host/storage/size_text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zarev::host {

namespace {

template <class Buffer>
Buffer readInto(const fs::path& path, std::string_view label, std::uint64_t limit) {
    const std::string l(label);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) fail("Could not inspect " + l + ": " + osErrorText(errno));
    checkSize(label, static_cast<std::uint64_t>(st.st_size), limit);

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("Could not read " + l + ": " + osErrorText(errno));
    Buffer bytes;
    // One byte more than the file holds, so that reaching its end never
    // grows (and so copies) the whole buffer.
    bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t filled = 0;
    int error = 0;
    for (;;) {
        if (filled == bytes.size()) bytes.resize(bytes.size() + 65536);  // the file grew
        const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (error != 0) fail("Could not read " + l + ": " + osErrorText(error));
    bytes.resize(filled);
    // A file that grew past the limit while being read is held to the same limit.
    checkSize(label, bytes.size(), limit);
    return bytes;
}

// Maps the pages of a large fresh buffer on a helper thread while the file
// is read into it from the front, so that reading finds them in place. The
// contents are never changed: pages already mapped are left as they are.
class Prefault {
public:
    Prefault(char* data, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
        if (size < (std::size_t(8) << 20)) return;
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        if (pageSize <= 0) return;
        const auto page = static_cast<std::uintptr_t>(pageSize);
        const auto first = reinterpret_cast<std::uintptr_t>(data);
        const std::uintptr_t begin = (first + page - 1) / page * page;
        const std::uintptr_t end = (first + size) / page * page;
        if (begin >= end) return;
        try {
            thread_ = std::thread([this, begin, end] {
                constexpr std::uintptr_t step = std::uintptr_t(1) << 20;
                for (std::uintptr_t at = begin; at < end && !stop_.load(std::memory_order_relaxed); at += step) {
                    if (::madvise(reinterpret_cast<void*>(at), std::min(step, end - at), MADV_POPULATE_WRITE) != 0) {
                        break;  // not supported: reading maps the pages
                    }
                }
            });
        } catch (const std::system_error&) {
            // No thread: reading maps the pages.
        }
#else
        (void)data;
        (void)size;
#endif
    }
    ~Prefault() {
        stop_.store(true, std::memory_order_relaxed);
        if (thread_.joinable()) thread_.join();
    }
    Prefault(const Prefault&) = delete;
    Prefault& operator=(const Prefault&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// As readInto, into a JSON string that is sized without being filled first:
// the file is read into its room, and its pages are mapped alongside.
boost::json::string readJsonString(const fs::path& path, std::string_view label, std::uint64_t limit) {
    const std::string l(label);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) fail("Could not inspect " + l + ": " + osErrorText(errno));
    checkSize(label, static_cast<std::uint64_t>(st.st_size), limit);

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("Could not read " + l + ": " + osErrorText(errno));
    boost::json::string text;
    int error = 0;
    try {
        // One byte more than the file holds, so that reaching its end never
        // grows (and so copies) the whole buffer.
        text.reserve(static_cast<std::size_t>(st.st_size) + 1);
        std::optional<Prefault> prefault;
        prefault.emplace(text.data(), text.capacity());
        for (;;) {
            if (text.size() == text.capacity()) {
                prefault.reset();
                text.reserve(text.capacity() + 65536);  // the file grew
            }
            const ssize_t n = ::read(fd, text.data() + text.size(), text.capacity() - text.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                error = errno;
                break;
            }
            if (n == 0) break;
            text.grow(static_cast<std::size_t>(n));
        }
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    if (error != 0) fail("Could not read " + l + ": " + osErrorText(error));
    // A file that grew past the limit while being read is held to the same limit.
    checkSize(label, text.size(), limit);
    return text;
}

}  // namespace

std::string readBytesFile(const fs::path& path, std::string_view label, std::uint64_t limit) {
    return readInto<std::string>(path, label, limit);
}

std::string readTextFile(const fs::path& path, std::string_view label, std::uint64_t limit) {
    std::string text = readBytesFile(path, label, limit);
    if (!isValidUtf8(text)) fail("Could not read " + std::string(label) + ": stream did not contain valid UTF-8");
    return text;
}

boost::json::string readTextFileJson(const fs::path& path, std::string_view label, std::uint64_t limit) {
    boost::json::string text = readJsonString(path, label, limit);
    if (!isValidUtf8(std::string_view(text.data(), text.size()))) {
        fail("Could not read " + std::string(label) + ": stream did not contain valid UTF-8");
    }
    return text;
}

}  // namespace zarev::host
