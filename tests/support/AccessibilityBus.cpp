/*
 * Starts a private session bus and accessibility bus with dbus-daemon, then the at-spi2 registry
 * on them, and runs the Python AT-SPI client against a display with those buses in its
 * environment. The constructor starts the two daemons and reads each one's address from a pipe the
 * daemon writes to once it listens. It then spawns the registry and polls the accessibility bus
 * until the registry's name has an owner. Any failure sets error_ and skips the remaining setup.
 * Every process started goes into pids_, and the destructor stops them in reverse order. Client
 * runs the script to completion, Start leaves it running behind a non-blocking pipe that
 * RunningClient::Ended drains into lines, and Tree parses the script's tab-separated rows into
 * AccessibleLine values.
 */
#include "AccessibilityBus.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "ProgramMachine.h"
#include "uikit/GlibHandles.h"
#include "TestUtil.h"

// Declared so EnvWith can walk the test's own environment.
extern char** environ;

namespace testutil {

namespace {

const char kDaemon[] = "/usr/bin/dbus-daemon";
const char kRegistry[] = "/usr/libexec/at-spi2-registryd";
const char kA11yConfig[] = "/usr/share/defaults/at-spi2/accessibility.conf";
const char kPython[] = "/usr/bin/python3";

// The test's environment with `over` ("NAME=value") set over it. Bus addresses the test
// itself may have are not passed on, nor the settings of another Python than Debian's.
std::vector<std::string> EnvWith(const std::vector<std::string>& over) {
  // A map keyed by name lets later `over` entries replace inherited ones, and the result comes out
  // sorted by name with no duplicate names.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    const std::string key = kv.substr(0, kv.find('='));
    // DISPLAY is dropped as well; callers that need one pass it in `over`, as SpawnClient does.
    if (key == "DBUS_SESSION_BUS_ADDRESS" || key == "AT_SPI_BUS_ADDRESS" || key == "DISPLAY" ||
        key.rfind("PYTHON", 0) == 0)
      continue;
    env[key] = kv.substr(key.size() + 1);
  }
  // The split is at the first '=', so a value may itself contain '='.
  for (const std::string& kv : over) env[kv.substr(0, kv.find('='))] = kv.substr(kv.find('=') + 1);
  std::vector<std::string> out;
  for (const auto& kv : env) out.push_back(kv.first + "=" + kv.second);
  return out;
}

// Starts argv[0] with the environment; `outFd` (when not -1) becomes its descriptor
// `as`, and its other standard streams go to `log`.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int outFd, int as,
            const std::string& log) {
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Stdin comes from /dev/null, so a child never reads the test's input.
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // When the pipe is to become stdout, the log is not opened there; otherwise stdout joins stderr
  // in the log. Both are appended, so several processes can share one log.
  if (as != STDOUT_FILENO) posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // File actions run in order, so this dup2 comes after the opens and replaces them when `as` is a
  // standard stream. With `as` = 3 it supplies the descriptor named by the daemons'
  // --print-address=3.
  if (outFd >= 0) posix_spawn_file_actions_adddup2(&fa, outFd, as);
  pid_t pid = -1;
  // posix_spawn reports failure through its return value, and any nonzero result becomes pid -1.
  // argv[0] is used as a path with no PATH search, which is why the program constants are absolute
  // paths.
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Everything the descriptor gives until its end.
std::string ReadToEnd(int fd, bool firstLineOnly) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) {
    text.append(buf, static_cast<size_t>(n));
    if (firstLineOnly && text.find('\n') != std::string::npos) break;
  }
  if (firstLineOnly) text = text.substr(0, text.find('\n'));
  return text;
}

// A backslash followed by n or t becomes a newline or a tab. Any other escaped character stands
// for itself, so "\\" gives one backslash, and a lone trailing backslash is kept.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char next = s[++i];
    out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
  }
  return out;
}

}  // namespace

bool AccessibleLine::Has(const std::string& state) const {
  for (const auto& s : states)
    if (s == state) return true;
  return false;
}

AccessibilityBus::AccessibilityBus() : dir_(MakeTempDir("a11ybus")) {
  const std::string log = dir_ + "/buses.log";
  // StartDaemon makes the pipe's write end descriptor 3 in the child, which is where
  // --print-address=3 sends the address. unix:dir lets the daemon choose a socket inside the
  // fixture's folder.
  const pid_t session = StartDaemon({kDaemon, "--session", "--nofork", "--address=unix:dir=" + dir_, "--print-address=3"},
                                    EnvWith({}), &sessionAddress_);
  // On failure the constructor returns at once with error_ set. Processes already started stay in
  // pids_ for the destructor.
  if (session <= 0) {
    error_ = "the session bus did not start (" + ReadAll(log) + ")";
    return;
  }
  const pid_t a11y = StartDaemon({kDaemon, std::string("--config-file=") + kA11yConfig, "--nofork",
                                  "--address=unix:dir=" + dir_, "--print-address=3"},
                                 EnvWith({}), &a11yAddress_);
  if (a11y <= 0) {
    error_ = "the accessibility bus did not start (" + ReadAll(log) + ")";
    return;
  }
  // The registry is ours, not one the bus would start on demand: it is running before
  // any program asks for it.
  const pid_t registry = Spawn({kRegistry}, EnvWith(Env()), -1, STDERR_FILENO, log);
  if (registry <= 0) {
    error_ = std::string(kRegistry) + " could not be started";
    return;
  }
  pids_.push_back(registry);
  // The wait ends when the name has an owner or the registry has exited. The second NameOwned
  // check is needed because Eventually also succeeds when the registry dies, and that is not a
  // success.
  if (!Eventually([&] { return NameOwned(a11yAddress_, "org.a11y.atspi.Registry") || !Running(registry); }) ||
      !NameOwned(a11yAddress_, "org.a11y.atspi.Registry"))
    error_ = "the accessibility registry did not come up (" + ReadAll(log) + ")";
}

AccessibilityBus::~AccessibilityBus() {
  // The registry first, then the buses it was on.
  for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) {
    kill(*it, SIGTERM);
    WaitExit(*it);
  }
}

pid_t AccessibilityBus::StartDaemon(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                    std::string* address) {
  platform::UniqueFd readEnd, writeEnd;
  if (!platform::MakePipe(readEnd, writeEnd)) return -1;
  const pid_t pid = Spawn(args, env, writeEnd.get(), 3, dir_ + "/buses.log");
  // The parent's copy of the write end is closed right after spawning. Without this, the pipe
  // would never reach end of file if the daemon died before printing, and ReadToEnd would block.
  writeEnd.reset();
  if (pid > 0) {
    pids_.push_back(pid);
    // The daemon writes its address once it listens (end of file: it died).
    *address = ReadToEnd(readEnd.get(), true);
  }
  // A daemon that started but printed no address counts as a failure, yet it is already in pids_,
  // so the destructor still stops it.
  return pid > 0 && !address->empty() ? pid : -1;
}

bool AccessibilityBus::NameOwned(const std::string& address, const std::string& name) const {
  // Errors are not asked for: a bus that cannot be reached, or cannot answer, owns nothing.
  const uikit::OwnedObject<GDBusConnection> bus(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr));
  if (!bus) return false;
  gboolean has = FALSE;
  // A failed or unreachable call gives no reply, and `has` stays FALSE.
  if (const uikit::OwnedVariant reply{g_dbus_connection_call_sync(
          bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
          g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr)})
    g_variant_get(reply.get(), "(b)", &has);
  // Each call opens and closes its own connection, so repeated polling from Eventually leaves no
  // connections open.
  g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  return has;
}

std::vector<std::string> AccessibilityBus::Env() const {
  return {"DBUS_SESSION_BUS_ADDRESS=" + sessionAddress_, "AT_SPI_BUS_ADDRESS=" + a11yAddress_};
}

pid_t AccessibilityBus::SpawnClient(const std::string& display, const std::vector<std::string>& args, platform::UniqueFd& out) const {
  // VX_SOURCE_DIR is a compile-time definition that locates the script in the source tree.
  std::vector<std::string> argv{kPython, std::string(VX_SOURCE_DIR) + "/tests/support/atspi_client.py"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> over = Env();
  over.push_back("DISPLAY=" + display);
  platform::UniqueFd readEnd, writeEnd;
  if (!platform::MakePipe(readEnd, writeEnd)) return -1;
  // The client's stdout goes into the pipe, and its stderr goes to client.log.
  const pid_t pid = Spawn(argv, EnvWith(over), writeEnd.get(), STDOUT_FILENO, dir_ + "/client.log");
  if (pid <= 0) return -1;
  out = std::move(readEnd);
  return pid;
}

int AccessibilityBus::Client(const std::string& display, const std::vector<std::string>& args,
                             std::string* out) const {
  platform::UniqueFd fd;
  const pid_t pid = SpawnClient(display, args, fd);
  if (pid <= 0) return -1;
  // Output is read to end of file before waiting, so a client that fills the pipe is not stuck
  // while the test waits for it to exit.
  const std::string text = ReadToEnd(fd.get(), false);
  if (out) *out = text;
  // The return value is the exit status from WaitExit, or -1 when the client could not be spawned.
  return WaitExit(pid);
}

std::unique_ptr<RunningClient> AccessibilityBus::Start(const std::string& display,
                                                       const std::vector<std::string>& args) const {
  platform::UniqueFd fd;
  const pid_t pid = SpawnClient(display, args, fd);
  if (pid <= 0) return nullptr;
  // Non-blocking, so Ended can take whatever is available and return at once.
  fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
  return std::make_unique<RunningClient>(pid, std::move(fd));
}

RunningClient::RunningClient(pid_t pid, platform::UniqueFd fd) : pid_(pid), fd_(std::move(fd)) {}

RunningClient::~RunningClient() {
  // Only a client that Ended has not already reaped is signalled; Ended sets pid_ to -1 once it
  // has waited.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    WaitExit(pid_);
  }
}

bool RunningClient::Ended() {
  char buf[4096];
  ssize_t n;
  bool eof = false;
  // The loop ends when read returns 0 (end of file) or a negative value (nothing pending on the
  // non-blocking pipe, or an error). The value of n afterwards tells which case it was.
  while ((n = read(fd_.get(), buf, sizeof buf)) != 0) {
    if (n < 0) break;  // nothing more for now
    partial_.append(buf, static_cast<size_t>(n));
  }
  eof = n == 0;
  // Only complete lines are moved; a trailing piece with no newline stays in partial_ for the next
  // call. For example, "a\nb" gives the line "a" and leaves "b".
  for (size_t nl; (nl = partial_.find('\n')) != std::string::npos; partial_.erase(0, nl + 1))
    lines_.push_back(partial_.substr(0, nl));
  // The client is reaped only once its output has ended, and pid_ is then cleared so the
  // destructor sends no signal.
  if (eof && pid_ > 0) {
    WaitExit(pid_);
    pid_ = -1;
  }
  return pid_ <= 0;
}

std::vector<AccessibleLine> AccessibilityBus::Tree(const std::string& display, const std::string& title) const {
  std::vector<AccessibleLine> tree;
  std::string text;
  // Any nonzero exit, or a failed spawn, gives an empty tree.
  if (Client(display, {"tree", title}, &text) != 0) return tree;
  std::istringstream in(text);
  std::string row;
  while (std::getline(in, row)) {
    std::vector<std::string> f;
    size_t start = 0;
    // The fields are depth, role, name, comma-separated states, value, text, geometry as
    // "x,y,w,h", and an optional description. Rows with fewer than seven fields are skipped.
    for (size_t tab; (tab = row.find('\t', start)) != std::string::npos; start = tab + 1) f.push_back(row.substr(start, tab - start));
    f.push_back(row.substr(start));
    if (f.size() < 7) continue;
    AccessibleLine node;
    // atoi gives 0 for a field that is not a number.
    node.depth = std::atoi(f[0].c_str());
    node.role = f[1];
    // Name, text and description are unescaped; role, value and states are kept as written.
    node.name = Unescape(f[2]);
    std::istringstream states(f[3]);
    for (std::string s; std::getline(states, s, ',');) node.states.push_back(s);
    node.value = f[4];
    node.text = Unescape(f[5]);
    // If the geometry does not parse fully, the unmatched coordinates keep AccessibleLine's
    // default of 0.
    std::sscanf(f[6].c_str(), "%d,%d,%d,%d", &node.x, &node.y, &node.width, &node.height);
    if (f.size() > 7) node.description = Unescape(f[7]);
    tree.push_back(node);
  }
  return tree;
}

// A linear scan in tree order that returns the first match. The pointer stays valid only while
// `tree` is alive and unchanged.
const AccessibleLine* FindNode(const std::vector<AccessibleLine>& tree, const std::string& role,
                               const std::string& name) {
  for (const AccessibleLine& n : tree)
    if (n.role == role && n.name == name) return &n;
  return nullptr;
}

}  // namespace testutil
