#pragma once

#include <functional>
#include <string>

// Seams for the tests of the folder lister, not used by the program: a
// stand-in for a kernel that does not answer, and the window's wait for a
// listing.
namespace listerhooks {
// Runs on the helper thread before each folder is read, with the folder's
// path; a test blocks in it to make that folder hang, or returns an errno
// to make its listing fail (0: read it as usual). Empty: none.
void SetStall(std::function<int(const std::string& path)> stall);
// The window's wait for a listing in ms; negative restores the program's.
void SetWaitBudget(int ms);
}  // namespace listerhooks
