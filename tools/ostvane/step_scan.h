#pragma once
// One pass over a STEP file before OpenCASCADE reads it. The library's
// reader keeps every token of the file and takes time and memory that grow
// faster than an entity's length (a damaged entity of 200,000 extra tokens
// took 20 GB and 24 s), so the pass refuses a physical line, an entity (the
// text from its "#id =" to the ';' that ends it, strings and comments
// skipped) or a token count beyond the bounds below before anything is
// parsed.

#include <cstddef>
#include <cstdint>
#include <string>

// Far above what real entities hold: the longest B-spline surfaces of large
// models list a few thousand control points.
constexpr size_t kMaxStepLineLength = 4u << 20;    // bytes in one line
constexpr size_t kMaxStepEntityLength = 8u << 20;  // bytes in one entity
constexpr size_t kMaxStepEntityTokens = 50000;     // parameters in one entity, nested lists included

// The whole conversion's memory (address space), set when the program starts
// a conversion; beyond it an allocation fails and the run ends with exit 1.
constexpr uint64_t kMaxConversionBytes = uint64_t(8) << 30;

struct StepScan {
    bool readable = false;
    // The first line (1-based) that is too long, or where a too large entity
    // starts; 0 when none. What is too large is said by `problem`.
    size_t line = 0;
    std::string problem;  // "characters", "bytes of one entity", "parameters of one entity"
};

StepScan scan_step(const std::string& path, size_t max_line = kMaxStepLineLength,
                   size_t max_entity = kMaxStepEntityLength, size_t max_tokens = kMaxStepEntityTokens);
