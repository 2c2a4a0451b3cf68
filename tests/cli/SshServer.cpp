/*
 * Starts a private sshd on the loopback for one test and stops it again. The constructor makes
 * host and client ed25519 keys in its TempTree and writes authorized_keys. Then, up to five times,
 * it picks a port, writes sshd_config and known_hosts for it, forks sshd in the foreground and
 * polls until the port answers, the child exits or ten seconds pass. Any failure leaves Pid at -1
 * with a reason in Trouble. Rsh builds the matching client command, and the destructor kills the
 * listener's session children, found through /proc, before ending the listener.
 */
#include "SshServer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "CheckerProcess.h"

namespace {

// sshd re-executes itself and insists on an absolute path.
constexpr char Sshd[] = "/usr/sbin/sshd";

// Binding to port 0 lets the kernel pick an unused loopback port, which getsockname reads back; 0
// comes back if either call fails. The socket is closed before sshd binds, so the port can be
// taken in between, which the constructor's retries absorb.
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// True only with a connection and four banner bytes; a refusal, EOF or short read gives false, so
// polling continues.
bool Accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // Its banner says the connection's own sshd has started (and opened its
    // log), so that none is left starting when the test ends.
    char banner[4];
    ok = ok && ::read(fd, banner, sizeof banner) == ssize_t(sizeof banner);
    ::close(fd);
    return ok;
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace

bool TSshServer::LoginShellRuns() {
    const passwd* pw = ::getpwuid(::getuid());
    if (!pw || !pw->pw_shell) return false;
    const std::string shell = pw->pw_shell;
    return shell.find("nologin") == std::string::npos && shell != "/bin/false" &&
           shell != "/usr/bin/false" && ::access(shell.c_str(), X_OK) == 0;
}

TSshServer::TSshServer() {
    if (::access(Sshd, X_OK) != 0) {
        Trouble = "no sshd at /usr/sbin/sshd (scripts/setup.sh installs openssh-server)";
        return;
    }
    // Root's sshd needs its privilege separation folder.
    if (::geteuid() == 0) ::mkdir("/run/sshd", 0755);
    for (const char* key : {"host", "client"}) {
        const TRun made = RunProgram(
            "ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", key, "-f", Files.path(key)});
        if (!made.Exit.Exited || made.Exit.Status != 0) {
            Trouble = "ssh-keygen: " + made.Err;
            return;
        }
    }
    ::chmod(Files.path("host").c_str(), 0600);
    ::chmod(Files.path("client").c_str(), 0600);
    Files.file("authorized_keys", Files.read("client.pub"));
    // Each attempt takes a new port and rewrites both files, since the port appears in the config
    // and in the known_hosts entry.
    for (int attempt = 0; attempt < 5 && Pid < 0; ++attempt) {
        PortNumber = FreePort();
        std::ostringstream config;
        config << "Port " << PortNumber << "\n"
               << "ListenAddress 127.0.0.1\n"
               << "HostKey " << Files.path("host") << "\n"
               << "PidFile none\n"
               << "AuthorizedKeysFile " << Files.path("authorized_keys") << "\n"
               << "PubkeyAuthentication yes\n"
               << "PasswordAuthentication no\n"
               << "KbdInteractiveAuthentication no\n"
               << "UsePAM no\n"
               << "StrictModes no\n"
               << "PermitRootLogin prohibit-password\n"
               << "PrintMotd no\n"
               << "Subsystem sftp /usr/lib/openssh/sftp-server\n"
               << "LogLevel ERROR\n";
        Files.file("sshd_config", config.str());
        // ssh names hosts on a port other than 22 as [host]:port, so the entry must carry the port
        // that Rsh passes with -p.
        Files.file("known_hosts", "[127.0.0.1]:" + std::to_string(PortNumber) + " " +
                                      Trimmed(Files.read("host.pub")) + "\n");
        const pid_t pid = ::fork();
        // -D keeps sshd in the foreground, so pid stays the listener that Sessions() matches as
        // parent; an exec failure exits 127, which the parent reaps and then retries.
        if (pid == 0) {
            ::execl(Sshd, Sshd, "-D", "-f", Files.path("sshd_config").c_str(), "-E",
                    Files.path("sshd.log").c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) break;  // the port was taken meanwhile
            if (Accepts(PortNumber)) {
                Pid = pid;
                break;
            }
            if (std::chrono::steady_clock::now() > until) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (Pid < 0) Trouble = "sshd did not start: " + Files.read("sshd.log");
}

TSshServer::~TSshServer() {
    // Sessions are killed first because Sessions() finds them by their parent being Pid, which
    // stops holding once the listener is gone.
    if (Pid <= 0) return;
    for (const pid_t session : Sessions()) ::kill(session, SIGKILL);
    ::kill(Pid, SIGTERM);
    ::waitpid(Pid, nullptr, 0);
}

// -F /dev/null keeps the user's own config out, and BatchMode stops prompts. Strict checking
// against this server's known_hosts makes a different host key fail instead of being added.
std::string TSshServer::Rsh() const {
    return "ssh -F /dev/null -p " + std::to_string(PortNumber) + " -i " + Files.path("client") +
           " -o IdentitiesOnly=yes -o BatchMode=yes -o StrictHostKeyChecking=yes" +
           " -o UserKnownHostsFile=" + Files.path("known_hosts") + " -o LogLevel=ERROR";
}

std::vector<pid_t> TSshServer::Sessions() const {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (const dirent* d = ::readdir(proc)) {
        const pid_t pid = pid_t(std::atoi(d->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(d->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        // pid (comm) state ppid ...
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == Pid) found.push_back(pid);
    }
    ::closedir(proc);
    return found;
}

std::string TSshServer::Log() const { return Files.read("sshd.log"); }
