#include "host/storage/atomic_write.h"

#include "host/storage/host_error.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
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

// Writes every byte of the pieces, in order, to `fd` and flushes the data to
// stable storage; returns errno or 0.
int writeAllAndSync(int fd, std::span<const std::string_view> pieces) {
    for (const std::string_view bytes : pieces) {
        const char* data = bytes.data();
        std::size_t left = bytes.size();
        while (left > 0) {
            const ssize_t n = ::write(fd, data, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            data += n;
            left -= static_cast<std::size_t>(n);
        }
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
