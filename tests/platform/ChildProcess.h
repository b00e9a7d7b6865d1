// Small helpers of the desktop tests: run a command and read its output, or
// start a program in the background and end it again by its process id.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

extern char **environ;

namespace testutil {

// Runs a shell command and returns what it printed on stdout.
inline std::string RunCommand(const std::string &cmd) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        throw std::runtime_error("popen failed: " + cmd);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// A program running in the background for the lifetime of the object.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string> &argv) {
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawnp(&FPid, args[0], nullptr, nullptr, args.data(), environ) != 0)
            throw std::runtime_error("could not start " + argv[0]);
    }
    ~ChildProcess() { Stop(); }
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    void Stop() {
        if (FPid > 0) {
            kill(FPid, SIGTERM);
            int status;
            waitpid(FPid, &status, 0);
            FPid = -1;
        }
    }

private:
    pid_t FPid = -1;
};

// A PulseAudio module loaded with pactl for the lifetime of the object (or
// until Unload), so a failing test leaves no device behind.
class PulseModule {
public:
    explicit PulseModule(const std::string &args) {
        std::string out = RunCommand("pactl load-module " + args);
        Id = out.substr(0, out.find_first_not_of("0123456789"));
    }
    ~PulseModule() { Unload(); }
    PulseModule(const PulseModule &) = delete;
    PulseModule &operator=(const PulseModule &) = delete;
    bool Loaded() const { return !Id.empty(); }
    void Unload() {
        if (!Id.empty())
            RunCommand("pactl unload-module " + Id);
        Id.clear();
    }

private:
    std::string Id;
};

}  // namespace testutil
