#pragma once

#include <functional>
#include <string>

// Runs body in a forked child, as the unprivileged user nobody when the
// tests run as root (limits such as the task limit do not hold for root),
// and returns its verdict: "OK" when body returned "", "SKIP reason" for a
// case this machine cannot make, else what failed. A limit the body sets
// holds only in the child.
std::string ChildVerdict(const std::function<std::string()>& body);

// Sets a task limit of 0 for the calling process: "" once no thread can be
// started any more, else the "SKIP ..." verdict that says why not.
std::string RefuseThreads();
