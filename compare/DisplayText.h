#pragma once

#include <string>
#include <string_view>

// UTF-8 display text of file-system bytes: invalid bytes become U+FFFD and
// control characters (below 0x20, and 0x7F) become '?', so that a file name
// can neither break the display nor forge a line of the log. Overlong forms,
// surrogates and code points beyond U+10FFFF count as invalid, byte by byte.
std::string DisplayText(std::string_view bytes);
// Appends DisplayText(bytes) to out, reusing out's storage.
void AppendDisplayText(std::string& out, std::string_view bytes);

// Whether bytes are valid UTF-8 as a whole (no overlong forms, surrogates
// or code points above U+10FFFF); control characters are valid.
bool IsValidUtf8(std::string_view bytes);
