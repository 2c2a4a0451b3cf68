#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <string_view>

// Table rows that only an ordinary user's rights can make fail (root reads and
// writes everything). Run as root, such a row is left out and named in a skip
// at the test's end, so it never disappears silently; the test command runs
// the tests a second time as an unprivileged user, where every row runs.
class TUserRows {
public:
    // True when the row cannot run here; the row is noted.
    bool LeaveOut(std::string_view row) {
        if (geteuid() != 0) return false;
        if (!FLeftOut.empty()) FLeftOut += ", ";
        FLeftOut.append("\"").append(row).append("\"");
        return true;
    }
    // Marks the test skipped, naming the rows left out; nothing if none.
    void Report() const {
        if (!FLeftOut.empty())
            GTEST_SKIP() << "rows that need an unprivileged user, not run as root: " << FLeftOut;
    }

private:
    std::string FLeftOut;
};
