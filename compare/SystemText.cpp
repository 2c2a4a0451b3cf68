#include "SystemText.h"

#include <cstring>

std::string SystemText(int err) {
    char buffer[256];
    // The GNU strerror_r: the text may be a static one rather than buffer.
    return ::strerror_r(err, buffer, sizeof buffer);
}
