#pragma once
// The platform's secure random source and the comparisons that go with
// secrets: session and share codes, tokens, salts. Everything here comes from
// the kernel's generator (getrandom), never from a seeded engine.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Fills `out` with `size` random bytes. Blocks only until the kernel's pool
// is first seeded after boot; false (and nothing promised about `out`) only if
// the kernel refuses, which a caller treats as "no secret can be made now".
bool random_bytes(void* out, size_t size);

// A uniform draw in [0, bound) with no modulo bias (rejection sampling).
// bound must be at least 1. Aborts if the kernel gives no random bytes:
// a code drawn from anything weaker would be guessable.
uint32_t random_below(uint32_t bound);

// `length` symbols drawn uniformly from `alphabet` (which must not be empty).
std::string random_code(std::string_view alphabet, size_t length);

// Lower-case hex of `size` random bytes (a token of size * 8 bits).
std::string random_hex(size_t size);

// True when a and b hold the same bytes. The time taken depends on the
// lengths only, never on where the first difference lies.
bool constant_time_equal(std::string_view a, std::string_view b);
