// The exporter's test support: its process, curl, the counting listener and README's blocks.
#include "tests/check/exporter/ExporterSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <tuple>

#include "tests/support/EngineSupport.h"
#include "tests/support/Listeners.h"

namespace exportertest {

std::string PercentEncoded(const std::string& text) {
  std::string escaped;
  // The unsigned char matters: a byte from 0x80 up would be negative in a signed char, out of
  // range for isalnum and printed as more than two hex digits. "/x" becomes "%2Fx".
  for (const unsigned char c : text) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", c);
    escaped += std::isalnum(c) != 0 ? std::string(1, static_cast<char>(c)) : hex;
  }
  return escaped;
}

std::string CauseLabel(check::diagnosis::CauseId id) {
  return check::diagnosis::DescribeCause(id).Key;
}

ExporterProcess::~ExporterProcess() {
  // Stop comes before the join: the reader leaves its loop at end of file, which it gets once the
  // process no longer holds the pipe's write end. Destroying a std::thread that is still joinable
  // would end the whole test program.
  if (pid_ > 0) {
    Stop();
  }
  if (reader_.joinable()) {
    reader_.join();
  }
}

bool ExporterProcess::Start(const std::vector<std::string>& arguments,
                            const std::map<std::string, std::string>& environment,
                            const std::vector<std::string>& wrapper) {
  std::vector<std::string> texts = wrapper;
  texts.insert(texts.end(), {IBAPICHECK_PATH, "--listen", "127.0.0.1:0"});
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<std::string> environmentTexts = enginetest::ChangedEnvironment(environment);
  // The pointers go into the strings of `texts` and `environmentTexts`, so neither vector may
  // change from here to execve. Both arrays are built before fork because the child of a program
  // with threads should not allocate memory.
  std::vector<char*> argv;
  for (std::string& text : texts) {
    argv.push_back(text.data());
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& text : environmentTexts) {
    envp.push_back(text.data());
  }
  envp.push_back(nullptr);
  int pipeFds[2];
  // O_CLOEXEC keeps both ends out of other programs the test starts; a stray copy of the write end
  // would hold back the reader's end of file. The dup2 onto 2 below clears the flag for that copy,
  // so the exporter keeps its standard error.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2 failed";
    return false;
  }
  pid_ = fork();
  if (pid_ == 0) {
    // Dies with the test, should it end without Stop.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(pipeFds[1], 2);
    // execve searches no PATH, so the first word, the wrapper's or the checker's, must be a usable
    // path. It returns only on failure; _exit then leaves without running the test program's exit
    // handlers, and the loop below sees the child gone through Running().
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The parent's own write end has to go, or read would never report end of file and the join
  // would hang.
  close(pipeFds[1]);
  errorPipe_ = pipeFds[0];
  reader_ = std::thread([this] {
    char buffer[4096];
    for (;;) {
      const ssize_t count = read(errorPipe_, buffer, sizeof buffer);
      if (count <= 0) {
        break;
      }
      // The lock covers the append and not the read, so Output() never waits for the exporter to
      // write something.
      const std::lock_guard<std::mutex> lock(mutex_);
      output_.append(buffer, static_cast<std::size_t>(count));
    }
    close(errorPipe_);
  });
  const std::regex serving(R"(serving on https?://(127\.0\.0\.1:[0-9]+)/)");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    std::smatch found;
    const std::string seen = Output();
    if (std::regex_search(seen, found, serving)) {
      address_ = found[1];
      return true;
    }
    if (!Running()) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "the exporter did not say where it serves; its output:\n" << Output();
  return false;
}

bool ExporterProcess::Running() {
  if (pid_ <= 0) {
    return false;
  }
  int status = 0;
  // With WNOHANG waitpid gives 0 while the process runs. Once it gives the pid, the process is
  // reaped and its number may be used again, so pid_ is cleared and no later kill can hit a
  // stranger. The exit status is dropped here: a Stop() after that returns -1.
  const pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

int ExporterProcess::Stop() {
  if (pid_ <= 0) {
    return -1;
  }
  kill(pid_, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // Death by a signal also counts as -1, so a result of 0 means that the exporter handled
      // SIGTERM and exited by itself.
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // SIGKILL cannot be caught or ignored, so the wait without a time limit comes to an end and
  // leaves no zombie.
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return -1;
}

std::string ExporterProcess::Output() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return output_;
}

HttpResult Curl(const std::string& url, const std::vector<std::string>& options) {
  enginetest::TemporaryFolder folder;
  const std::string body = folder.Path() + "/body";
  // The body goes to a file, which leaves the output to curl's error text and the status that -w
  // puts on a last line of its own. Options come after these defaults, so a caller's --max-time
  // replaces the 60.
  std::vector<std::string> arguments = {CURL_PROGRAM, "-sS", "--max-time", "60",
                                        "-o",         body,  "-w",         "\n%{http_code}"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.push_back(url);
  const enginetest::ProgramRun run =
      enginetest::RunProgram(arguments, {}, "", std::chrono::seconds(70));
  HttpResult result;
  result.CurlExit = run.ExitCode;
  // Splits at the last newline: "\n200" gives status 200 and an empty error. When no answer came
  // curl writes 000, which atoi turns into 0.
  const std::size_t last = run.Output.rfind('\n');
  result.Error = last == std::string::npos ? run.Output : run.Output.substr(0, last);
  if (last != std::string::npos) {
    result.Status = std::atoi(run.Output.c_str() + last + 1);
  }
  std::ifstream in(body, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  result.Body = text.str();
  return result;
}

CountingListener::CountingListener() {
  std::tie(fd_, port_) = enginetest::ListenOnLoopback(64);
  if (port_ == 0) {
    ADD_FAILURE() << "the counting listener could not listen";
    return;
  }
  thread_ = std::thread([this] {
    while (!stopping_) {
      pollfd wait{fd_, POLLIN, 0};
      // Waits 50 ms at a time instead of blocking in accept4, so that the thread notices stopping_
      // soon after the destructor sets it.
      if (poll(&wait, 1, 50) <= 0) {
        continue;
      }
      const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        ++connections_;
        held_.push_back(client);
      }
    }
  });
}

CountingListener::~CountingListener() {
  stopping_ = true;
  if (thread_.joinable()) {
    thread_.join();
  }
  // held_ has no lock: the thread alone uses it until the join above, and only then is it read
  // here.
  for (const int held : held_) {
    close(held);
  }
  if (fd_ >= 0) {
    close(fd_);
  }
}

std::optional<double> SampleValue(const std::string& body, const std::string& series) {
  std::istringstream lines(body);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(series, 0) != 0 || line.size() <= series.size()) {
      continue;
    }
    // The character after the name decides: looking for "a_b" must not find "a_b_total 3".
    // `series` may also include its whole label set, and then a space follows.
    const char next = line[series.size()];
    if (next != ' ' && next != '{') {
      continue;
    }
    // Label values may contain spaces, so the value is taken after the last one. This expects
    // samples without a timestamp, which would be read in the value's place.
    const std::size_t space = line.rfind(' ');
    return std::stod(line.substr(space + 1));
  }
  return std::nullopt;
}

std::string ReadmeBlock(const std::string& marker) {
  std::ifstream in(README_PATH);
  std::string line;
  bool seen = false;
  bool inside = false;
  std::string block;
  while (std::getline(in, line)) {
    // The line with the marker is itself skipped as a possible fence. After it the first line
    // starting with ``` opens the block, whatever language it names, and the next such line closes
    // it.
    if (!seen) {
      seen = line.find(marker) != std::string::npos;
      continue;
    }
    if (line.rfind("```", 0) == 0) {
      if (inside) {
        return block;
      }
      inside = true;
      continue;
    }
    if (inside) {
      block += line + "\n";
    }
  }
  ADD_FAILURE() << "README has no fenced block after a line with \"" << marker << "\"";
  return "";
}

std::string PasswordsField(const std::string& text) {
  std::string field;
  for (const char c : text) {
    // The backslash is escaped as well as the separator, so that the two stay distinguishable:
    // a:b\c becomes a\:b\\c.
    if (c == ':' || c == '\\') {
      field += '\\';
    }
    field += c;
  }
  return field;
}

}  // namespace exportertest
