#include "host/storage/atomic_write.h"

#include "host/storage/host_error.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <optional>
#include <span>
#include <thread>
#include <unistd.h>

namespace zarev::host {

namespace {

std::string nanosecondsNow() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    return std::to_string(ns < 0 ? 0 : ns);
}

// Writes `size` bytes at `data` to `fd` at its current offset; returns errno or 0.
int writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

// Large files are written past the page cache: on this kind of machine filling
// fresh cache pages costs several times the disk write, and the data is flushed
// right after anyway. Direct writes need block-aligned memory, offsets and
// lengths, so the content goes through an aligned buffer in whole blocks; the
// tail, and everything on file systems without direct writes, goes the usual way.
constexpr std::size_t kDirectMinimum = std::size_t(8) << 20;
constexpr std::size_t kDirectAlignment = 4096;
constexpr std::size_t kDirectChunk = std::size_t(8) << 20;

struct AlignedBuffer {
    char* data = nullptr;
    explicit AlignedBuffer(std::size_t size) {
        void* memory = nullptr;
        if (::posix_memalign(&memory, kDirectAlignment, size) == 0) data = static_cast<char*>(memory);
    }
    ~AlignedBuffer() { std::free(data); }
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
};

// Copies the next `size` bytes of the pieces, starting at piece `index` and
// offset `within`, to `out`, advancing the position.
void gatherPieces(std::span<const std::string_view> pieces, std::size_t& index, std::size_t& within, char* out,
                  std::size_t size) {
    while (size > 0) {
        const std::string_view piece = pieces[index];
        const std::size_t take = std::min(size, piece.size() - within);
        std::memcpy(out, piece.data() + within, take);
        out += take;
        size -= take;
        within += take;
        if (within == piece.size()) {
            ++index;
            within = 0;
        }
    }
}

// Writes the whole blocks of the pieces directly; returns how many bytes went
// out (0 when direct writes are unavailable), leaving `fd` in normal mode.
std::size_t writeBlocksDirectly(int fd, std::span<const std::string_view> pieces, std::size_t total,
                                std::size_t& index, std::size_t& within) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_DIRECT) != 0) return 0;
    const std::size_t blocks = total - total % kDirectAlignment;
    AlignedBuffer buffer(kDirectChunk);
    std::size_t written = 0;
    while (buffer.data && written < blocks) {
        const std::size_t size = std::min(kDirectChunk, blocks - written);
        std::size_t nextIndex = index;
        std::size_t nextWithin = within;
        gatherPieces(pieces, nextIndex, nextWithin, buffer.data, size);
        ssize_t n;
        do {
            n = ::pwrite(fd, buffer.data, size, static_cast<off_t>(written));
        } while (n < 0 && errno == EINTR);
        // Anything short of the whole chunk is written again the usual way.
        if (n != static_cast<ssize_t>(size)) break;
        written += size;
        index = nextIndex;
        within = nextWithin;
    }
    ::fcntl(fd, F_SETFL, flags);
    if (::lseek(fd, static_cast<off_t>(written), SEEK_SET) < 0) return 0;
    return written;
}

// Writes every byte of the pieces, in order, to `fd` and flushes the data to
// stable storage; returns errno or 0.
int writeAllAndSync(int fd, std::span<const std::string_view> pieces) {
    std::size_t total = 0;
    for (const std::string_view bytes : pieces) total += bytes.size();
    std::size_t index = 0;
    std::size_t within = 0;
    if (total >= kDirectMinimum) {
        if (writeBlocksDirectly(fd, pieces, total, index, within) == 0) {
            index = 0;
            within = 0;
            if (::lseek(fd, 0, SEEK_SET) < 0) return errno;
        }
    }
    for (; index < pieces.size(); ++index, within = 0) {
        const std::string_view bytes = pieces[index];
        if (const int error = writeAll(fd, bytes.data() + within, bytes.size() - within)) return error;
    }
    if (::fdatasync(fd) != 0) return errno;
    return 0;
}

}  // namespace

fs::path allocateTemporarySibling(const fs::path& target, std::string_view suffix) {
    const fs::path parent = target.parent_path();
    if (parent.empty()) fail("Could not resolve target folder.");
    std::string name = fileNameText(target);
    if (name.empty()) name = "file";
    const std::string pid = std::to_string(::getpid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = "." + name + "." + pid + "." + nanosecondsNow() + "." + std::string(suffix);
        if (attempt > 0) candidate += "." + std::to_string(attempt);
        fs::path path = parent / candidate;
        if (!entryExists(path)) return path;
    }
    fail("Could not allocate temporary file path.");
}

void writeFileAtomically(const fs::path& target, std::string_view bytes, std::string_view label) {
    writeFileAtomically(target, std::span<const std::string_view>(&bytes, 1), label);
}

namespace {

// The folder of `target` made, and a new temporary sibling opened for writing.
int openTemporarySibling(const fs::path& target, const std::string& label, fs::path& temporary) {
    const fs::path parent = target.parent_path();
    if (parent.empty()) fail("Could not resolve " + label + " folder.");
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) fail("Could not create " + label + " folder: " + osErrorText(ec));

    temporary = allocateTemporarySibling(target, "tmp");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) fail("Could not write " + label + ": " + osErrorText(errno));
    return fd;
}

// Writes, flushes and closes `fd`; returns errno or 0.
int writeSyncAndClose(int fd, std::span<const std::string_view> pieces) {
    int error = writeAllAndSync(fd, pieces);
    if (::close(fd) != 0 && error == 0) error = errno;
    return error;
}

// After the temporary file was written with `error`: the target replaced by it.
void finishAtomicWrite(const fs::path& target, const fs::path& temporary, int error, std::string_view label) {
    if (error != 0) {
        ::unlink(temporary.c_str());
        fail("Could not write " + std::string(label) + ": " + osErrorText(error));
    }
    try {
        replaceWithBackup(target, temporary, label);
    } catch (const HostError&) {
        ::unlink(temporary.c_str());
        throw;
    }
}

// Below this size a second thread costs more than the overlap gains.
constexpr std::size_t kOverlapMinimum = std::size_t(1) << 20;

}  // namespace

void writeFileAtomically(const fs::path& target, std::span<const std::string_view> pieces, std::string_view label) {
    fs::path temporary;
    const int fd = openTemporarySibling(target, std::string(label), temporary);
    finishAtomicWrite(target, temporary, writeSyncAndClose(fd, pieces), label);
}

void writeFileAtomicallyWhileChecking(const fs::path& target, std::string_view bytes, std::string_view label,
                                      const std::function<void()>& check) {
    if (bytes.size() < kOverlapMinimum) {
        check();
        writeFileAtomically(target, bytes, label);
        return;
    }
    // A failure to start the write is reported only when the check passes.
    fs::path temporary;
    int fd = -1;
    std::exception_ptr openError;
    try {
        fd = openTemporarySibling(target, std::string(label), temporary);
    } catch (...) {
        openError = std::current_exception();
    }
    int error = 0;
    std::optional<std::thread> writer;
    if (fd >= 0) {
        writer.emplace([&error, fd, bytes] { error = writeSyncAndClose(fd, std::span<const std::string_view>(&bytes, 1)); });
    }
    try {
        check();
    } catch (...) {
        if (writer) {
            writer->join();
            ::unlink(temporary.c_str());
        }
        throw;
    }
    if (openError) std::rethrow_exception(openError);
    writer->join();
    finishAtomicWrite(target, temporary, error, label);
}

void replaceWithBackup(const fs::path& target, const fs::path& temporary, std::string_view label) {
    const std::string l(label);
    const fs::path backup = allocateTemporarySibling(target, "bak");
    bool backedUp = false;
    if (entryExists(target)) {
        if (::rename(target.c_str(), backup.c_str()) != 0) {
            fail("Could not prepare previous " + l + " for replacement: " + osErrorText(errno));
        }
        backedUp = true;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        if (backedUp) ::rename(backup.c_str(), target.c_str());
        fail("Could not finalize " + l + ": " + osErrorText(error));
    }
    if (backedUp) ::unlink(backup.c_str());
}

}  // namespace zarev::host
