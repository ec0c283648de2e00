// qvp3-vstprobe PLUGIN: loads one VST 2 plug-in, opens it and writes what it
// is to descriptor 3, so that the program never loads a plug-in that crashes
// or hangs into its own process.
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "qvp3_audio/plugin_probe.h"

int main(int argc, char** argv) {
    const char* self = argc > 0 ? argv[0] : "qvp3-vstprobe";
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s PLUGIN [PARENT-PID] (the answer goes to descriptor %d)\n", self,
                     qvp3::kVstProbeAnswerFd);
        return 64;
    }
    // A plug-in that hangs here must not outlive the program that asked: the
    // helper dies with it, also when the program was gone before this line.
    if (argc == 3) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != static_cast<pid_t>(std::atol(argv[2]))) _exit(70);
    }
    // Closed on exec before the plug-in runs: a program it starts must not
    // keep the program waiting on the answer's pipe.
    const int flags = fcntl(qvp3::kVstProbeAnswerFd, F_GETFD);
    std::FILE* out = flags < 0 || fcntl(qvp3::kVstProbeAnswerFd, F_SETFD, flags | FD_CLOEXEC) != 0
                         ? nullptr
                         : fdopen(qvp3::kVstProbeAnswerFd, "w");
    if (out == nullptr) {
        std::fprintf(stderr, "%s: descriptor %d is not open for the answer\n", self, qvp3::kVstProbeAnswerFd);
        return 64;
    }
    const int code = qvp3::audProbeMain(argv[1], out);
    // Straight out: what a plug-in left behind at exit is no concern of the answer.
    _exit(code);
}
