#pragma once

#include <cstdint>

// A line colour object: one colour in the platform's 32-bit form 0x00BBGGRR.
// The window creates and frees them; result lines only point at them.
class TZeilenfarbe {
public:
    explicit TZeilenfarbe(uint32_t farbe) : Farbe(farbe) {}
    static TZeilenfarbe FromRgb(uint8_t red, uint8_t green, uint8_t blue) {
        return TZeilenfarbe(uint32_t(red) | uint32_t(green) << 8 | uint32_t(blue) << 16);
    }

    uint8_t Red() const { return Farbe & 0xFF; }
    uint8_t Green() const { return (Farbe >> 8) & 0xFF; }
    uint8_t Blue() const { return (Farbe >> 16) & 0xFF; }

    uint32_t Farbe;
};
