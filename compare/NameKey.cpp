#include "NameKey.h"

#include <utf8proc.h>

#include <cstdlib>

std::optional<std::string> NameKey(std::string_view name, uint8_t rules) {
    int options = UTF8PROC_STABLE;
    // Case folding and composing in one pass is the canonical caseless
    // form: decomposed, folded, composed again.
    if (rules & nmNfc) options |= UTF8PROC_COMPOSE;
    if (rules & nmCase) options |= UTF8PROC_CASEFOLD;
    utf8proc_uint8_t* mapped = nullptr;
    const utf8proc_ssize_t length =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(name.data()),
                     utf8proc_ssize_t(name.size()), &mapped, utf8proc_option_t(options));
    // Invalid UTF-8, or no memory for the mapped form: exact names only.
    if (length < 0) return std::nullopt;
    std::string key(reinterpret_cast<const char*>(mapped), std::size_t(length));
    std::free(mapped);
    return key;
}
