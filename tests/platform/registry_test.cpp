// The file-backed registry store: values survive, keys behave like Windows keys, and
// concurrent read-modify-writes from threads and processes lose nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "TestUtil.h"
#include "platform/Paths.h"
#include "platform/Registry.h"

namespace {

using platform::Hive;
using platform::Registry;
using platform::RegType;
using platform::RegValue;

// root_ is declared before state_ and config_, so it is built first and both environment overrides
// can point inside it. Each test gets a fresh root.
class RegistryTest : public ::testing::Test {
 protected:
  std::string root_ = testutil::MakeTempDir("reg");
  testutil::ScopedEnv state_{"XDG_STATE_HOME", (root_ + "/state").c_str()};
  testutil::ScopedEnv config_{"XDG_CONFIG_HOME", (root_ + "/config").c_str()};
  // Sends both hives into the temp root. TearDown clears the override so no later test inherits
  // this folder.
  void SetUp() override { Registry::OverrideFolder(root_ + "/hives"); }
  void TearDown() override { Registry::OverrideFolder(""); }
};

TEST_F(RegistryTest, HivesLiveUnderTheUsersXdgFolders) {
  // With the override cleared, HivePath falls back to the XDG folders that the fixture redirected
  // into root_.
  Registry::OverrideFolder("");
  EXPECT_EQ(Registry::HivePath(Hive::CurrentUser), root_ + "/config/vexlor/user.reg");
  if (geteuid() == 0) {
    EXPECT_EQ(Registry::HivePath(Hive::LocalMachine), "/var/lib/vexlor/machine.reg");
    return;  // the real machine hive is not for tests to write
  }
  EXPECT_EQ(Registry::HivePath(Hive::LocalMachine), root_ + "/state/vexlor/machine.reg");
  // The two hives are separate files, so a value written for the user is absent from the machine
  // hive.
  ASSERT_TRUE(Registry::SetString(Hive::CurrentUser, "Software\\A", "v", "user"));
  std::string out;
  EXPECT_FALSE(Registry::GetString(Hive::LocalMachine, "Software\\A", "v", out));
  EXPECT_TRUE(Registry::GetString(Hive::CurrentUser, "Software\\A", "v", out));
}

TEST_F(RegistryTest, ValuesRoundTripWhateverTheyHold) {
  // Holds newline, CR, '=', '%', brackets, tab, ';' and non-ASCII bytes. Each is a character that
  // could clash with the hive file's syntax, and the text must come back byte for byte.
  const std::string odd = "line1\nline2\r=%41[x]\t; not a comment \xE4\xB8\xAD";
  ASSERT_TRUE(Registry::SetString(Hive::LocalMachine, "SOFTWARE\\Quorvelane\\Downloader2.5.0",
                                  "GA_PC", "1"));
  ASSERT_TRUE(Registry::SetString(Hive::LocalMachine, "SOFTWARE\\Odd[key]=%", "na=me%", odd));
  RegValue dw;
  dw.type = RegType::Dword;
  // 2^32-1 checks that the whole unsigned range survives storing and reading.
  dw.dword = 4294967295u;
  ASSERT_TRUE(Registry::SetValue(Hive::LocalMachine, "SOFTWARE\\Odd[key]=%", "n", dw));
  // A name that begins like a comment line of the file.
  ASSERT_TRUE(Registry::SetString(Hive::LocalMachine, ";Key", ";name", ";text"));

  std::string out;
  // Key paths and value names compare without case; '/' and doubled '\' are tolerated.
  EXPECT_TRUE(Registry::GetString(Hive::LocalMachine, "software\\QUORVELANE\\downloader2.5.0",
                                  "ga_pc", out));
  EXPECT_EQ(out, "1");
  // The doubled separator and the trailing '\' both resolve to the same key as the single-'\'
  // path.
  EXPECT_TRUE(Registry::GetString(Hive::LocalMachine, "SOFTWARE\\\\Odd[key]=%\\", "NA=ME%", out));
  EXPECT_EQ(out, odd);
  RegValue got;
  ASSERT_TRUE(Registry::GetValue(Hive::LocalMachine, "SOFTWARE/Odd[key]=%", "n", got));
  EXPECT_EQ(got.type, RegType::Dword);
  EXPECT_EQ(got.dword, 4294967295u);
  EXPECT_TRUE(Registry::GetString(Hive::LocalMachine, ";Key", ";name", out));
  EXPECT_EQ(out, ";text");
  // The value exists, but GetString fails because its type is Dword.
  EXPECT_FALSE(Registry::GetString(Hive::LocalMachine, "SOFTWARE\\Odd[key]=%", "n", out))
      << "a number is not a string";

  // Writing a value made its key and the key's parents.
  EXPECT_TRUE(Registry::KeyExists(Hive::LocalMachine, "Software"));
  EXPECT_TRUE(Registry::KeyExists(Hive::LocalMachine, "Software\\Quorvelane"));
  // A prefix of an existing key name is not a key: existence goes by whole path segments.
  EXPECT_FALSE(Registry::KeyExists(Hive::LocalMachine, "Software\\Quorvel"));

  // Deletion matches names without case. A second delete of the same name fails, and the key
  // stays, since it still holds n.
  ASSERT_TRUE(Registry::DeleteValue(Hive::LocalMachine, "SOFTWARE\\Odd[key]=%", "NA=me%"));
  EXPECT_FALSE(Registry::GetString(Hive::LocalMachine, "SOFTWARE\\Odd[key]=%", "na=me%", out));
  EXPECT_FALSE(Registry::DeleteValue(Hive::LocalMachine, "SOFTWARE\\Odd[key]=%", "na=me%"));
  EXPECT_TRUE(Registry::KeyExists(Hive::LocalMachine, "SOFTWARE\\Odd[key]=%"));
}

// CreateKey makes a key with no values. A path made only of separators names no key and is
// refused.
TEST_F(RegistryTest, EmptyKeysExistAfterCreation) {
  EXPECT_FALSE(Registry::KeyExists(Hive::LocalMachine, "SoftWare\\WOW6432Node\\X\\Uninstall"));
  ASSERT_TRUE(Registry::CreateKey(Hive::LocalMachine, "SoftWare\\WOW6432Node\\X\\Uninstall"));
  EXPECT_TRUE(Registry::KeyExists(Hive::LocalMachine, "SOFTWARE\\Wow6432Node\\x\\uninstall"));
  EXPECT_FALSE(Registry::CreateKey(Hive::LocalMachine, "\\\\"));
}

TEST_F(RegistryTest, DamagedLinesAreDroppedAndTheRestIsKept) {
  std::string path = Registry::HivePath(Hive::LocalMachine);
  // The hive file is written by hand here, so its folder has to be made first.
  ASSERT_TRUE(platform::CreateDirectories(path.substr(0, path.rfind('/'))));
  testutil::WriteAll(path,
                     "[Good]\nA=sz:kept\nB=dword:12x\nC=qword:1\nD=sz:%4\nnoequals\n"
                     "[broken\nE=sz:orphan?\n[Also]\r\nF=expand_sz:%25PATH%25\r\n");
  std::string out;
  EXPECT_TRUE(Registry::GetString(Hive::LocalMachine, "Good", "A", out));
  EXPECT_EQ(out, "kept");
  RegValue v;
  // B, C, D and E must all be gone while A stays. E sits under the unclosed "[broken" header and
  // must not be filed under Good.
  for (const char* name : {"B", "C", "D", "E"})
    EXPECT_FALSE(Registry::GetValue(Hive::LocalMachine, "Good", name, v)) << name;
  // F survives the CRLF line ends of its section. %25 becomes '%', leaving %PATH% unexpanded with
  // its type kept as ExpandString.
  ASSERT_TRUE(Registry::GetValue(Hive::LocalMachine, "Also", "F", v));
  EXPECT_EQ(v.type, RegType::ExpandString);
  EXPECT_EQ(v.text, "%PATH%");
}

// The CDN failure counter is raised by read-modify-write: concurrent raisers in threads
// and in other processes must all be counted.
TEST_F(RegistryTest, ConcurrentUpdatesFromThreadsAndProcessesAllCount) {
  // With every raise counted, the result is 20 * (4 + 2) = 120.
  const int kPerWorker = 20, kThreads = 4, kProcesses = 2;
  // The callback gets nullptr when n is absent, so the first raise writes 1. Returning true asks
  // Update to store next.
  auto raise = [] {
    return Registry::Update(Hive::LocalMachine, "Counter", "n",
                            [](const RegValue* cur, RegValue& next) {
                              next.type = RegType::Dword;
                              next.dword = (cur ? cur->dword : 0) + 1;
                              return true;
                            });
  };
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    // The children are forked before any thread starts, so each child copies a process with one
    // thread.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = true;
      // raise() comes before &&, so a failure never skips the raises that follow.
      for (int i = 0; i < kPerWorker; ++i) ok = raise() && ok;
      // _exit ends the child without running gtest's exit handling or the static destructors
      // copied from the parent.
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kPerWorker; ++i)
        if (!raise()) ++failures;
    });
  for (auto& t : threads) t.join();
  for (pid_t pid : children) {
    int status = 0;
    // Each child must have exited on its own with status 0, meaning all of its raises succeeded.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(failures.load(), 0);
  RegValue v;
  ASSERT_TRUE(Registry::GetValue(Hive::LocalMachine, "counter", "N", v));
  EXPECT_EQ(v.dword, static_cast<uint32_t>(kPerWorker * (kThreads + kProcesses)));
}

TEST_F(RegistryTest, AHiveThatCannotBeReadIsNeverOverwritten) {
  ASSERT_TRUE(Registry::SetString(Hive::CurrentUser, "Software\\A", "keep", "me"));
  const std::string path = Registry::HivePath(Hive::CurrentUser);
  // Present but unreadable (tests run as root, so no permission stops a read): a link to
  // a folder in the hive file's place. A store that read it as empty would write its
  // one change over it.
  ASSERT_EQ(std::rename(path.c_str(), (path + ".saved").c_str()), 0);
  // The hive path now resolves to a folder, so reading it fails rather than giving an empty hive.
  ASSERT_EQ(symlink(root_.c_str(), path.c_str()), 0);
  EXPECT_FALSE(Registry::SetString(Hive::CurrentUser, "Software\\A", "other", "x"));
  EXPECT_FALSE(Registry::Update(Hive::CurrentUser, "Software\\A", "n",
                                [](const RegValue*, RegValue& next) {
                                  next.text = "1";
                                  return true;
                                }));
  char target[4096] = {0};
  // readlink succeeding shows the path is still the link, not a file written over it.
  EXPECT_GT(readlink(path.c_str(), target, sizeof(target) - 1), 0) << "the hive was replaced";
  ASSERT_EQ(unlink(path.c_str()), 0);
  // Putting the saved hive back shows that the kept value survived and the refused write left no
  // trace.
  ASSERT_EQ(std::rename((path + ".saved").c_str(), path.c_str()), 0);
  std::string out;
  EXPECT_TRUE(Registry::GetString(Hive::CurrentUser, "Software\\A", "keep", out));
  EXPECT_FALSE(Registry::GetString(Hive::CurrentUser, "Software\\A", "other", out));
}

TEST_F(RegistryTest, UpdateThatDeclinesLeavesTheStoreAlone) {
  // A callback that returns false makes Update report failure.
  EXPECT_FALSE(Registry::Update(Hive::LocalMachine, "K", "v",
                                [](const RegValue*, RegValue&) { return false; }));
  // Declining also leaves no key behind, even though an accepted Update would have created one.
  EXPECT_FALSE(Registry::KeyExists(Hive::LocalMachine, "K"));
}

}  // namespace
