#pragma once

#include <string>

// Reads the file at path (bytes) whole into text; 0, or the errno of what
// stopped it. A terminal named there does not become the program's own.
int ReadWholeFile(const std::string& path, std::string& text);
