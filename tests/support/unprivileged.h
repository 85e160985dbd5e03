#pragma once
// Runs a piece of a test as an ordinary user, so that permissions apply even
// when the suite runs as root (as CI does).

#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace zarev::test {

// Runs `body` in a child process as user "nobody" (when started as root) and
// returns what it returned. The child's output is limited to 4 KiB.
inline std::string runUnprivileged(const std::function<std::string()>& body) {
    if (::geteuid() != 0) return body();
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string result;
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            result = "could not drop privileges";
        } else {
            result = body();
        }
        const ssize_t ignored = ::write(fds[1], result.data(), result.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string result;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) result.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return result;
}

}  // namespace zarev::test
