// Saves an investigation over and over, alternating two contents, until killed.
// Used by the crash test; prints "ready" once the first save is done.
#include "host/storage/investigation_file.h"

#include <cstdio>
#include <string>

#include "crash_contents.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: crash_saver FOLDER\n");
        return 2;
    }
    zarev::host::AuthorizedInvestigationRoots roots;
    roots.authorizeRoot(argv[1]);
    const std::string contents[2] = {zarev::test::crashContent('A'), zarev::test::crashContent('B')};
    bool announced = false;
    for (unsigned long i = 0;; ++i) {
        zarev::host::saveInvestigation(roots, argv[1], contents[i % 2]);
        if (!announced) {
            std::printf("ready\n");
            std::fflush(stdout);
            announced = true;
        }
    }
}
