#pragma once
// SHA-256 digests (Mbed TLS underneath): record hashes, certificate pins,
// archive manifests.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest sha256(const void* data, size_t size);
inline Sha256Digest sha256(std::string_view text) { return sha256(text.data(), text.size()); }

// Lower-case hex of a digest (64 characters).
std::string digest_hex(const Sha256Digest& digest);
inline std::string sha256_hex(std::string_view text) { return digest_hex(sha256(text)); }

// A digest taken over data that arrives in pieces (a file read in blocks).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(const void* data, size_t size);
    void add(std::string_view text) { add(text.data(), text.size()); }
    // Ends the digest; the object starts over afterwards.
    Sha256Digest finish();

private:
    struct State;
    State* state_;
};

// The digest of a whole file; false when it cannot be read to its end.
bool sha256_file(const std::string& path, Sha256Digest& digest);
