#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// A value could not be written; what() is "In <file> kann nicht geschrieben werden".
class TIniWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The platform's initialisation-file form: "[Section]" lines and "Key=Value"
// lines. Section and key names match ignoring case; blanks around names and
// values are ignored. Every call reads or writes the file anew, so nothing
// is cached between calls.
class TIniFile {
public:
    explicit TIniFile(std::string fileName);
    const std::string& FileName() const { return FFileName; }

    // The value, cut at 2047 characters; def when the key (or file) is missing
    // or cannot be read. A present key with an empty value gives "".
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& def) const;
    // A signed 32-bit number: optional blanks, then an optional sign and
    // decimal digits, or "$", "x", "X", "0x", "0X" and up to eight hex digits.
    // Anything else gives def.
    int32_t ReadInteger(const std::string& section, const std::string& key, int32_t def) const;
    // Read as an integer; non-zero is true.
    bool ReadBool(const std::string& section, const std::string& key, bool def) const;

    // Changes only that key's line, or adds it at the end of its section, or
    // adds the section at the end. Everything else stays byte for byte. The
    // new file replaces the old atomically (written beside it, then renamed),
    // keeping the old file's mode. Throws TIniWriteError.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int32_t value);
    void WriteBool(const std::string& section, const std::string& key, bool value);

private:
    std::string FFileName;
};
