#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// How names of the two sides may differ and still name the same entry.
enum TNameMatch : uint8_t {
    nmCase = 1 << 0,  // letter case (Unicode case folding: "Straße" and "STRASSE")
    nmNfc = 1 << 1,   // Unicode normalisation (NFC, as Linux writes, against NFD, as macOS does)
};

// The form of name that equals the form of every name it matches by the
// given rules; none for a name that is not valid UTF-8, which matches only
// itself.
std::optional<std::string> NameKey(std::string_view name, uint8_t rules);
