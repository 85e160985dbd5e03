#include "host/storage/file_read.h"

#include "common/text.h"
#include "host/storage/host_error.h"
#include "host/storage/size_text.h"

#include <cerrno>
#include <fcntl.h>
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
    boost::json::string text = readInto<boost::json::string>(path, label, limit);
    if (!isValidUtf8(std::string_view(text.data(), text.size()))) {
        fail("Could not read " + std::string(label) + ": stream did not contain valid UTF-8");
    }
    return text;
}

}  // namespace zarev::host
