#pragma once

#include <string>

// The system's text for errno err, in the user's language once the program
// has set its locale. Safe on any thread, unlike strerror, whose buffer a
// second thread may overwrite while the first still reads it. The one
// source of such texts in the project.
std::string SystemText(int err);
