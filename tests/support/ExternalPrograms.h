// Running other programs from tests (to make inputs and to check our output), always without a shell.
#pragma once

#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testsupport {

// True when name is an executable in one of the folders of PATH.
inline bool HaveProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

namespace detail {

// Starts args with its standard output on fd (or /dev/null when fd < 0) and its errors on /dev/null;
// gives the process id, or -1.
inline pid_t Spawn(const std::vector<std::string>& args, int fd, const std::string& outPath)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, fd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, outPath.empty() ? "/dev/null" : outPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

inline int Wait(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace detail

// Runs a program with its arguments; its standard output goes to outPath (discarded when empty).
// True when it ran and exited with status 0.
inline bool RunProgram(const std::vector<std::string>& args, const std::string& outPath = "")
{
    const pid_t pid = detail::Spawn(args, -1, outPath);
    return pid > 0 && detail::Wait(pid) == 0;
}

// Runs a program and gives its standard output; status receives its exit status (-1 when it did not run).
inline std::string ProgramOutput(const std::vector<std::string>& args, int& status)
{
    status = -1;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    const pid_t pid = detail::Spawn(args, pipeFds[1], "");
    ::close(pipeFds[1]);
    std::string result;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        result.append(buffer, size_t(n));
    ::close(pipeFds[0]);
    if (pid > 0)
        status = detail::Wait(pid);
    return result;
}

} // namespace testsupport
