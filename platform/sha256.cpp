#include "platform/sha256.h"

#include <mbedtls/sha256.h>

#include <cstdio>
#include <memory>

struct Sha256::State {
    mbedtls_sha256_context context;
};

Sha256::Sha256() : state_(new State) {
    mbedtls_sha256_init(&state_->context);
    mbedtls_sha256_starts_ret(&state_->context, 0);
}

Sha256::~Sha256() {
    mbedtls_sha256_free(&state_->context);
    delete state_;
}

void Sha256::add(const void* data, size_t size) {
    if (size > 0) mbedtls_sha256_update_ret(&state_->context, static_cast<const unsigned char*>(data), size);
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    mbedtls_sha256_finish_ret(&state_->context, digest.data());
    mbedtls_sha256_starts_ret(&state_->context, 0);
    return digest;
}

Sha256Digest sha256(const void* data, size_t size) {
    Sha256 hash;
    hash.add(data, size);
    return hash.finish();
}

std::string digest_hex(const Sha256Digest& digest) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(64);
    for (uint8_t byte : digest) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

bool sha256_file(const std::string& path, Sha256Digest& digest) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) return false;
    Sha256 hash;
    unsigned char block[64 * 1024];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, file.get())) > 0) hash.add(block, got);
    if (std::ferror(file.get())) return false;
    digest = hash.finish();
    return true;
}
