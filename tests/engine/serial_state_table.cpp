// The CRC-16 patch's state table (serial_state_table.h).
#include "serial_state_table.h"

namespace serial_reference {

int32_t patch_by_state_table(const std::vector<uint16_t>& table, uint16_t initial, const unsigned char* data,
                             uint64_t first, uint64_t end, uint64_t patch, int* n_zero) {
    // One register per patch choice. The scan at the end reads all 65,536 entries, so the 16 patch
    // bytes must lie within [first, end): an entry left unfilled stays 0 and would count as a
    // solution.
    std::vector<uint16_t> tree(65536, 0);
    tree[0] = initial;
    auto step = [&](uint16_t reg, unsigned char byte) {
        return static_cast<uint16_t>((reg >> 8) ^ table[(reg ^ byte) & 0xFFu]);
    };
    unsigned tree_bits = 0;
    for (uint64_t p = first; p < end; ++p) {
        const uint32_t live = 1u << tree_bits;
        if (p >= patch && p < patch + 16) {
            for (uint32_t j = 0; j < live; ++j) {
                // Kept because tree[j] is overwritten before the copy is stepped from the same
                // state.
                const uint16_t s = tree[j];
                tree[j] = step(s, data[p]);
                // Index live + j adds bit tree_bits to j: at the third patch byte live is 4, so j
                // = 1 fills entry 5, bytes patch and patch + 2 with bit 7 set.
                tree[live + j] = step(s, static_cast<unsigned char>(data[p] | 0x80u));
            }
            ++tree_bits;
        } else {
            for (uint32_t j = 0; j < live; ++j) tree[j] = step(tree[j], data[p]);
        }
    }
    int32_t lowest = -1;
    int zeros = 0;
    for (uint32_t i = 0; i < 65536; ++i) {
        if (tree[i] != 0) continue;
        if (lowest < 0) lowest = int32_t(i);
        ++zeros;
    }
    if (n_zero) *n_zero = zeros;
    return lowest;
}

}  // namespace serial_reference
