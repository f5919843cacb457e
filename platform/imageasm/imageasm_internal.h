// imageasm: what the stand-in's sources share and no caller sees. The reader
// registry lives in imageasm.cpp; the features packet, the assembly calls and
// the descriptor editors in imageasm_assemble.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "imageasm/imageasm.h"

namespace imageasm_internal {

// Reads the payload of an assembler-features packet into `out`. False with a
// failure kind ("corrupted" for bytes that do not parse, "invalid" for
// features that disagree with each other) and a detail otherwise.
bool decode_features(const uint8_t* payload, size_t size, BITASM_FEATURES& out, std::string& kind,
                     std::string& detail);

// Whether `handle` is a reader the registry issued and still holds.
bool reader_is_live(void* handle);

}  // namespace imageasm_internal
