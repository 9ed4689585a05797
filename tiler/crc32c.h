#pragma once
#include <cstddef>
#include <cstdint>

namespace tiler {
// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78), as E57 pages carry it.
uint32_t crc32c(const void* data, size_t n);
}
