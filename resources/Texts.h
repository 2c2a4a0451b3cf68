#pragma once

#include <string_view>

// The program's own texts (UTF-8), used exactly as they are.
namespace Texts {
inline constexpr std::string_view ApplicationTitle = "Vellum";
inline constexpr std::string_view BusySuffix = "-läuft";
inline constexpr std::string_view MessageCaption = "Hinweis";
inline constexpr std::string_view EqualFolders = "Quell- und Zielverzeichnis sind gleich!";
inline constexpr std::string_view Aborted = "Abbruch durch Benutzer! Vergleich nicht beendet.";
inline constexpr std::string_view CounterStart = "0";
}  // namespace Texts

// Settings file: sections and keys, in the order they are written.
namespace IniKeys {
inline constexpr std::string_view PathSection = "Pfade";
inline constexpr std::string_view Quellpfad = "Quellpfad";
inline constexpr std::string_view Zielpfad = "Zielpfad";
inline constexpr std::string_view OptionSection = "Einstellungen";
inline constexpr std::string_view Unterverzeichnisse = "Unterverzeichnisse";
inline constexpr std::string_view Suchmethode = "Suchmethode";
inline constexpr std::string_view Logfile = "Logfile";
inline constexpr std::string_view Blocksize = "Blocksize";
}  // namespace IniKeys
