// The atomic replacement against what may stand at the output's path: a real named pipe, a
// symbolic link, a socket, and a device node made in a private mount namespace (never the
// system's own /dev/null), each refused and left as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "check/report/OutputFile.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using check::monitoring::WriteFileAtomically;

// The type bits of what is at `path`, its link itself not followed; 0 for nothing.
mode_t KindAt(const std::string& path) {
  struct stat state {};
  return lstat(path.c_str(), &state) == 0 ? (state.st_mode & S_IFMT) : 0;
}

// The names in `folder` other than those in `expected`: files left behind.
std::vector<std::string> LeftBehind(const std::string& folder,
                                    const std::vector<std::string>& expected) {
  std::vector<std::string> extra;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) {
      extra.push_back(name);
    }
  }
  return extra;
}

struct KindCase {
  const char* Name;
  mode_t Kind;
  const char* Said;  // how the refusal names it
};

TEST(OutputKinds, APipeALinkAndASocketAreRefusedAndLeftAsTheyWere) {
  testsupport::TemporaryFolder folder;
  const std::string target = folder.Write("target.prom", "the link's own file\n");
  ASSERT_EQ(mkfifo(folder.Path("pipe.prom").c_str(), 0600), 0);
  ASSERT_EQ(symlink(target.c_str(), folder.Path("link.prom").c_str()), 0);
  ASSERT_EQ(symlink(folder.Path("nowhere").c_str(), folder.Path("dangling.prom").c_str()), 0);
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = folder.Path("socket.prom");
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  const KindCase cases[] = {{"pipe.prom", S_IFIFO, "a named pipe (FIFO)"},
                            {"link.prom", S_IFLNK, "a symbolic link"},
                            {"dangling.prom", S_IFLNK, "a symbolic link"},
                            {"socket.prom", S_IFSOCK, "a socket"}};
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = folder.Path(c.Name);
    const auto refused = WriteFileAtomically(path, "ibapicheck_up 1\n");
    ASSERT_TRUE(refused) << "written over " << c.Said;
    EXPECT_NE(refused->find("\"" + path + "\""), std::string::npos) << *refused;
    EXPECT_NE(refused->find("it is " + std::string(c.Said) + ", not a regular file"),
              std::string::npos)
        << *refused;
    EXPECT_EQ(KindAt(path), c.Kind) << "the path was replaced";
  }
  std::ifstream kept(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the link's own file\n");
  EXPECT_FALSE(std::filesystem::exists(folder.Path("nowhere")));
  EXPECT_EQ(LeftBehind(folder.Path(""),
                       {"target.prom", "pipe.prom", "link.prom", "dangling.prom", "socket.prom"}),
            std::vector<std::string>())
      << "a temporary file was left behind";
  close(listener);
}

// In a child with a mount namespace of its own: a tmpfs on `folder`, a device node with
// /dev/null's numbers in it, and the replacement tried over it. The child's exit status: 0
// refused and left a device, 1 replaced, 2 refused without naming a device, 77 no namespace.
int TryOverADeviceNode(const std::string& folder) {
  const pid_t child = fork();
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("ibapicheck-test", folder.c_str(), "tmpfs", 0, "size=1m") != 0) {
      _exit(77);
    }
    const std::string node = folder + "/null";
    if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
      _exit(77);
    }
    const auto refused = WriteFileAtomically(node, "ibapicheck_up 1\n");
    if (KindAt(node) != S_IFCHR) {
      _exit(1);
    }
    const bool named = refused && refused->find("it is a device") != std::string::npos;
    _exit(named ? 0 : 2);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(OutputKinds, ADeviceNodeIsRefusedAndLeftADevice) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "a device node is made only by root, in a mount namespace of its own";
  }
  testsupport::TemporaryFolder folder;
  const int outcome = TryOverADeviceNode(folder.Path(""));
  if (outcome == 77) {
    GTEST_SKIP() << "no private mount namespace with a tmpfs and a device node here";
  }
  EXPECT_NE(outcome, 1) << "the device node was replaced with a regular file";
  EXPECT_EQ(outcome, 0) << "the refusal did not say the path is a device";
  // The namespace went with the child: the folder outside holds nothing.
  EXPECT_EQ(LeftBehind(folder.Path(""), {}), std::vector<std::string>());
}

}  // namespace
