#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "TempTree.h"

// A real OpenSSH server for one test: sshd started on a free port of the
// loopback with a configuration, host key, client key and known_hosts of its
// own, serving the user the test runs as (root, or the user itself, which a
// sshd that is not root can only serve). Stopped, with everything it ran,
// when it goes.
class TSshServer {
public:
    TSshServer();
    ~TSshServer();
    TSshServer(const TSshServer&) = delete;
    TSshServer& operator=(const TSshServer&) = delete;

    // Whether it runs; Why() says what kept it from starting.
    bool Running() const { return Pid > 0; }
    const std::string& Why() const { return Trouble; }
    // Whether the user's login shell can run a command (sshd runs every
    // command through it; nologin cannot).
    static bool LoginShellRuns();

    // The --rsh command that reaches it with this server's key and known hosts.
    std::string Rsh() const;
    // The host operand's prefix: "127.0.0.1:".
    static std::string Host() { return "127.0.0.1:"; }
    int Port() const { return PortNumber; }
    // The sshd processes serving a connection (children of the listener).
    std::vector<pid_t> Sessions() const;
    // The log of sshd (its -E file).
    std::string Log() const;
    // Files of its own, for the tests' helpers.
    std::string Path(const std::string& rel) const { return Files.path(rel); }

private:
    TempTree Files;
    pid_t Pid = -1;
    int PortNumber = 0;
    std::string Trouble;
};
