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

// A name (file-system bytes, or a word the user typed) inside a message, as
// German texts quote: »name«, made display text, so that a blank at either
// end or a name that reads as words stays plain to see. The one way names
// are quoted in messages; a path heading a "PATH: reason" line, as diff and
// grep write them, stays bare.
std::string Quoted(std::string_view bytes);
