#include "DisplayText.h"

namespace {

constexpr std::string_view Replacement = "\xEF\xBF\xBD";

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence of two or more bytes that starts at
// text[i], or 0 when the byte at i does not start one.
std::size_t ValidSequenceLength(std::string_view text, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = at(i);
    const std::size_t left = text.size() - i;
    // The first continuation byte is where overlong forms, surrogates and
    // code points above U+10FFFF show; its range depends on the lead byte.
    unsigned char low = 0x80, high = 0xBF;
    std::size_t length;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (left < length) return 0;
    if (at(i + 1) < low || at(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (!IsContinuation(at(i + k))) return 0;
    return length;
}

bool IsPlain(unsigned char c) { return c >= 0x20 && c < 0x7F; }

}  // namespace

std::string DisplayText(std::string_view bytes) {
    std::string text;
    AppendDisplayText(text, bytes);
    return text;
}

void AppendDisplayText(std::string& out, std::string_view bytes) {
    std::size_t i = 0;
    // Nearly every name is printable ASCII: copy such runs in one piece.
    while (i < bytes.size()) {
        std::size_t run = i;
        while (run < bytes.size() && IsPlain(static_cast<unsigned char>(bytes[run]))) ++run;
        out.append(bytes.data() + i, run - i);
        i = run;
        if (i == bytes.size()) break;
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out += '?';
            ++i;
        } else if (const std::size_t length = ValidSequenceLength(bytes, i)) {
            out.append(bytes.data() + i, length);
            i += length;
        } else {
            out += Replacement;
            ++i;
        }
    }
}

bool IsValidUtf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
        } else if (const std::size_t length = ValidSequenceLength(bytes, i)) {
            i += length;
        } else {
            return false;
        }
    }
    return true;
}

std::string Quoted(std::string_view bytes) {
    std::string text = "»";
    AppendDisplayText(text, bytes);
    text += "«";
    return text;
}
