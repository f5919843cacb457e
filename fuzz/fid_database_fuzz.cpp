// Fuzz target: the fault-injection database reader (FIDQ_ASSISTANT, docs/fid.md)
// over any bytes, then every query of the assistant on and past the edges of
// what it loaded, against a fixed image. A refused database answers nothing;
// a loaded one answers within its own sizes. No input may crash, read out of
// bounds or allocate beyond what its bytes hold.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "progassist/progassist.h"

namespace fid_database_fuzz {

namespace {

// Table sizes come from the input, so this cap bounds the run time. A dimension of 511 or more is
// cut before its last out-of-range index.
constexpr uint32_t LIMIT = 512;  // queries per dimension

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// Each loop runs two past the loaded size: with bs_frame_size 10, i goes from 0 to 11, so 10 and
// 11 probe beyond the edge.
void frame_queries(const FIDQ_ASSISTANT& f, const NPCF_FID_TYPE1_DATA& t) {
    for (uint32_t i = 0; i < std::min(t.bs_frame_size + 2, LIMIT); ++i) {
        const bool valid = f.valid_bs_to_img_frame(i);
        // Converted even when valid is false, since an index out of range must still return
        // without a bad read. Only a valid index has its result bounded.
        const uint32_t img = f.convert_bs_to_img_frame(i);
        check(!valid || img < t.img_frame_size);
    }
    for (uint32_t i = 0; i < std::min(t.img_frame_size + 2, LIMIT); ++i) {
        const bool valid = f.valid_img_to_edcrc_frame(i);
        const uint32_t e = f.convert_img_to_edcrc_frame(i, false);
        check(!valid || e < t.edcrc_frame_size);
    }
    for (uint32_t k = 0; k < std::min(t.edcrc_bit_size + 2, LIMIT); ++k) {
        const uint32_t bs = f.convert_edcrc_to_bs_bit(k, true);
        check(bs == FIDQ_ASSISTANT::NONE || bs < t.bs_bit_size);
        // Unlike the bs lookup above, which may answer NONE, each k inside edcrc_bit_size must map
        // to a real img bit.
        check(k >= t.edcrc_bit_size || f.convert_edcrc_to_img_bit(k, true) < t.img_bit_size);
        for (uint32_t e = 0; e < std::min(t.edcrc_frame_size + 1, 8u); ++e) {
            const bool cram = f.is_cram_bit(e, k, false);
            // Passing true may only narrow the answer: a bit accepted with true must also be
            // accepted with false.
            check(!f.is_cram_bit(e, k, true) || cram);
            check(!cram || (k < t.edcrc_bit_size && e < t.edcrc_frame_size));
        }
    }
}

void sector_queries(const FIDQ_ASSISTANT& f, const std::vector<NPCF_FID_TYPE2_DATA>& types) {
    check(!types.empty());
    // The product is taken in 64 bits because 65536 * 65536 would wrap to 0 in 32 bits and match
    // an empty frame_data.
    for (const NPCF_FID_TYPE2_DATA& t : types)
        check(!t.infos.empty() && t.frame_data.size() == uint64_t{t.frame_size} * t.bit_size_in_byte);
    const uint32_t columns = f.get_device_column_sector();
    const uint32_t rows = f.get_device_row_sector();
    for (uint32_t x = 0; x < std::min(columns + 1, 64u); ++x) {
        for (uint32_t y = 0; y < std::min(rows + 1, 64u); ++y) {
            // A marker value: a failed lookup must leave the output argument untouched.
            uint32_t index = 0xA5A5A5A5u;
            if (!f.convert_xy_to_sector_index(x, y, index)) {
                check(index == 0xA5A5A5A5u);
                continue;
            }
            const NPCF_FID_TYPE2_DATA* s = f.convert_sector_index_to_sector(index);
            // Sixteen consecutive index values share one sector index, so a sector with index 53
            // must be found under 3.
            check(s != nullptr && s->index / 16 == index);
            // With the caps, the four nested loops make at most 64 * 64 * 16 * 64 = 4194304
            // passes.
            for (uint32_t fr = 0; fr < std::min(s->frame_size + 1, 16u); ++fr) {
                for (uint32_t b = 0; b < std::min(s->bit_size + 1, 64u); ++b) {
                    bool flag1 = true, flag2 = true;
                    const uint32_t region = f.get_smh_region(index, fr, b, flag1, flag2);
                    check(region <= 16);
                    check(!f.check_fid_is_cram_bit(index, fr, b) || (fr < s->frame_size && b < s->bit_size));
                }
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<uint8_t> image = [] {
        std::vector<uint8_t> bytes(1 << 14);
        // The shifted term keeps the pattern from repeating every 256 bytes, as i * 37 alone
        // would.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + (i >> 5));
        return bytes;
    }();
    fidq_test_reset();
    fidq_test_preload("fuzz", std::vector<uint8_t>(data, data + size));
    {
        // The length is given in bits, 16384 * 8 = 131072. The enclosing block destroys f before
        // the final reset.
        const FIDQ_ASSISTANT f("fuzz", image.data(), image.size() * 8, false, 0);
        const NPCF_FID* fid = f.get_fid();
        if (fid == nullptr) {
            uint32_t index = 7;
            check(!f.valid_bs_to_img_frame(0) && !f.is_cram_bit(0, 0, false) &&
                  !f.convert_xy_to_sector_index(0, 0, index) && index == 7);
        } else if (fid->algo_type == 3) {
            check(fid->type2 != nullptr && fid->type1 == nullptr);
            sector_queries(f, *fid->type2);
        } else {
            check(fid->algo_type <= 2 && fid->type1 != nullptr && fid->type2 == nullptr);
            frame_queries(f, *fid->type1);
        }
    }
    fidq_test_reset();
    return 0;
}

}  // namespace fid_database_fuzz
