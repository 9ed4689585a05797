#include "platform/secure_random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

bool random_bytes(void* out, size_t size) {
    auto* p = static_cast<unsigned char*>(out);
    while (size > 0) {
        const ssize_t got = getrandom(p, size, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

uint32_t random_below(uint32_t bound) {
    if (bound <= 1) return 0;
    // Values at or above the largest multiple of bound would favour the low
    // residues; they are drawn again.
    const uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
    for (;;) {
        uint32_t v = 0;
        if (!random_bytes(&v, sizeof v)) {
            std::fputs("the system gives no random bytes; no secret can be made\n", stderr);
            std::abort();
        }
        if (v < limit) return v % bound;
    }
}

std::string random_code(std::string_view alphabet, size_t length) {
    std::string code(length, '\0');
    for (char& c : code) c = alphabet[random_below(static_cast<uint32_t>(alphabet.size()))];
    return code;
}

std::string random_hex(size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        const uint32_t byte = random_below(256);
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}
