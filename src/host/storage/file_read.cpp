#include "host/storage/file_read.h"

#include "common/text.h"
#include "host/storage/host_error.h"
#include "host/storage/size_text.h"

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zarev::host {

namespace {

// The file's size, checked against `limit`, and a descriptor open for reading.
std::pair<std::size_t, int> openChecked(const fs::path& path, std::string_view label, std::uint64_t limit) {
    const std::string l(label);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) fail("Could not inspect " + l + ": " + osErrorText(errno));
    checkSize(label, static_cast<std::uint64_t>(st.st_size), limit);

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("Could not read " + l + ": " + osErrorText(errno));
    return {static_cast<std::size_t>(st.st_size), fd};
}

template <class Buffer>
Buffer readInto(const fs::path& path, std::string_view label, std::uint64_t limit) {
    const std::string l(label);
    const auto [fileSize, fd] = openChecked(path, label, limit);
    Buffer bytes;
    // One byte more than the file holds, so that reaching its end never
    // grows (and so copies) the whole buffer.
    bytes.resize(fileSize + 1);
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

// Files from this size on are read, and checked as UTF-8, in two halves on
// two threads: filling fresh pages costs more than the copy from the cache.
constexpr std::size_t kHalvesFrom = std::size_t(8) << 20;

// Reads [from, to) of the file into `out + from`: the bytes read (fewer at
// the end of the file) and the error, 0 when none.
std::pair<std::size_t, int> readRange(int fd, char* out, std::size_t from, std::size_t to) {
    std::size_t at = from;
    while (at < to) {
        const ssize_t n = ::pread(fd, out + at, to - at, static_cast<off_t>(at));
        if (n < 0) {
            if (errno == EINTR) continue;
            return {at - from, errno};
        }
        if (n == 0) break;
        at += static_cast<std::size_t>(n);
    }
    return {at - from, 0};
}

// As readInto, into a JSON string that is sized without being filled first.
// A large file is read in two halves at once; when they do not come out
// whole (an error, or a file that changed size), it is read again from the
// start on one thread.
boost::json::string readJsonString(const fs::path& path, std::string_view label, std::uint64_t limit) {
    const std::string l(label);
    const auto [fileSize, fd] = openChecked(path, label, limit);
    boost::json::string text;
    int error = 0;
    try {
        // One byte more than the file holds, so that reaching its end never
        // grows (and so copies) the whole buffer.
        const std::size_t size = fileSize;
        text.reserve(size + 1);
        if (size >= kHalvesFrom) {
            const std::size_t half = size / 2;
            std::pair<std::size_t, int> second{0, 0};
            std::thread helper;
            try {
                helper = std::thread([&] { second = readRange(fd, text.data(), half, size); });
            } catch (const std::system_error&) {
                // No thread: read on this one below.
            }
            if (helper.joinable()) {
                const std::pair<std::size_t, int> first = readRange(fd, text.data(), 0, half);
                helper.join();
                if (first == std::pair<std::size_t, int>{half, 0} && second == std::pair<std::size_t, int>{size - half, 0}) {
                    text.grow(size);
                }
            }
        }
        // The rest (all of it unless read in halves), up to the end of the file.
        for (;;) {
            if (text.size() == text.capacity()) text.reserve(text.capacity() + 65536);  // the file grew
            const std::pair<std::size_t, int> read =
                readRange(fd, text.data(), text.size(), text.capacity());
            text.grow(read.first);
            if (read.second != 0) {
                error = read.second;
                break;
            }
            if (text.size() < text.capacity()) break;  // the end of the file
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

// isValidUtf8 of a long text, its two halves on two threads. The halves meet
// where a byte is not a continuation byte: no valid sequence then spans
// them, and one that is cut there is invalid in the first half.
bool isValidUtf8InHalves(std::string_view text) {
    if (text.size() < kHalvesFrom) return isValidUtf8(text);
    std::size_t meet = text.size() / 2;
    for (int back = 0; back < 4 && (static_cast<unsigned char>(text[meet]) & 0xC0) == 0x80; ++back) --meet;
    if ((static_cast<unsigned char>(text[meet]) & 0xC0) == 0x80) return false;  // four continuation bytes in a row
    bool secondValid = false;
    std::thread helper;
    try {
        helper = std::thread([&] { secondValid = isValidUtf8(text.substr(meet)); });
    } catch (const std::system_error&) {
        return isValidUtf8(text);
    }
    const bool firstValid = isValidUtf8(text.substr(0, meet));
    helper.join();
    return firstValid && secondValid;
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
    if (!isValidUtf8InHalves(std::string_view(text.data(), text.size()))) {
        fail("Could not read " + std::string(label) + ": stream did not contain valid UTF-8");
    }
    return text;
}

}  // namespace zarev::host
