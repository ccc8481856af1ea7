// bench/child.h: one run as the benchmarks time it, in a child process
// with its peak memory and its processor time from wait4's resource usage:
// a program started in a directory, with its standard output and standard
// error in files there, timed from fork to wait4; or a piece of this
// program, forked, that times itself.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace bench {

struct Run {
  double seconds = 0;
  double cpu_seconds = 0;  // user and system time
  long peak_kb = 0;
  int status = -1;  // exit status, or -1 when the child did not exit
};

// Waits for the child `pid`, started at `start`, and gives its figures.
inline Run wait_child(pid_t pid, std::chrono::steady_clock::time_point start) {
  Run run;
  int raw = 0;
  rusage usage{};
  if (::wait4(pid, &raw, 0, &usage) != pid) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peak_kb = usage.ru_maxrss;
  run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

// Runs `program` with `args` in `dir`, standard output and standard error
// into the files `out_name` and `err_name` there.
inline Run run_child(const std::string& program, const std::filesystem::path& dir,
                     const std::vector<std::string>& args, const std::string& out_name,
                     const std::string& err_name) {
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out_path = (dir / out_name).string(), err_path = (dir / err_name).string();

  Run run;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) return run;
  if (pid == 0) {
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || ::chdir(dir.c_str()) != 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
      ::_exit(127);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return wait_child(pid, start);
}

// Runs `body` in a forked child of this program; the child times what it
// wants timed itself and hands the seconds back (*timed), its exit status
// being body's answer. The Run's figures are the whole child's.
inline Run run_forked(const std::function<int(double* seconds)>& body, double* timed) {
  Run run;
  *timed = 0;
  int channel[2];
  if (::pipe(channel) != 0) return run;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) return run;
  if (pid == 0) {
    ::close(channel[0]);
    double seconds = 0;
    int status = body(&seconds);
    if (::write(channel[1], &seconds, sizeof seconds) != sizeof seconds) status = 125;
    ::_exit(status);
  }
  ::close(channel[1]);
  bool got = ::read(channel[0], timed, sizeof *timed) == sizeof *timed;
  ::close(channel[0]);
  run = wait_child(pid, start);
  if (!got) run.status = -1;
  return run;
}

}  // namespace bench
