// Kills a process that saves an investigation repeatedly at random moments and
// checks after every kill that nothing was lost or mixed: the investigation
// file holds one of the two contents whole, or, when the kill fell between
// moving the old file aside and moving the new one in, the previous content is
// there under the backup name.
#include "crash_contents.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace zarev::test {
namespace {

namespace fs = std::filesystem;

pid_t startSaver(const fs::path& folder, int& readyFd) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execl(ZAREV_CRASH_SAVER, ZAREV_CRASH_SAVER, folder.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    readyFd = fds[0];
    return pid;
}

TEST(CrashDuringSave, TheInvestigationIsAlwaysOldOrNewNeverMixed) {
    TempDir dir;
    writeFile(dir / "investigation.zarev", crashContent('A'));
    const std::string a = crashContent('A');
    const std::string b = crashContent('B');
    std::mt19937 random(20261214);
    std::uniform_int_distribution<int> delayUs(0, 4000);

    const int kills = 1000;
    int betweenRenames = 0;
    for (int i = 0; i < kills; ++i) {
        int readyFd = -1;
        const pid_t pid = startSaver(dir.path(), readyFd);
        ASSERT_GT(pid, 0);
        char ready[8] = {};
        if (i % 2 == 0) {
            // Half of the kills land while saving is in full swing ...
            ASSERT_GT(::read(readyFd, ready, sizeof ready - 1), 0) << "saver did not start";
        }
        // ... the other half may land during start-up or the first save.
        ::usleep(static_cast<useconds_t>(delayUs(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(readyFd);

        const fs::path target = dir / "investigation.zarev";
        if (fs::exists(target)) {
            const std::string content = readFile(target);
            ASSERT_TRUE(content == a || content == b) << "mixed content after kill " << i << " (" << content.size()
                                                        << " bytes)";
        } else {
            // Killed between the two renames: the previous content waits under its backup name.
            ++betweenRenames;
            const auto backups = siblingsWithSuffix(dir.path(), "bak");
            ASSERT_EQ(backups.size(), 1u) << "after kill " << i;
            const std::string previous = readFile(dir / backups[0]);
            ASSERT_TRUE(previous == a || previous == b) << "backup after kill " << i;
            fs::rename(dir / backups[0], target);  // what an analyst would do to recover
        }
        // Leftover temporary and backup files of interrupted saves never replace anything.
        for (const auto& name : siblingsWithSuffix(dir.path(), "tmp")) fs::remove(dir / name);
        for (const auto& name : siblingsWithSuffix(dir.path(), "bak")) fs::remove(dir / name);
    }
    std::printf("kills: %d, of them between the renames: %d\n", kills, betweenRenames);
}

}  // namespace
}  // namespace zarev::test
