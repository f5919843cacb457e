// The file operations of PGMIO_PR_INTERFACE (pgm/h/pgmio_pr_interface_export.h):
// merging masked object files (MSF) and partial masked object files (PMSF),
// generating a PMSF from an MSF and an SRAM object file (SOF), checking a PR
// design's SOF against its base under an MSF's change mask, and
// read_pmsf_file, which puts a PMSF into a conversion setup as its one SRAM
// input with the PR options.
//
// Every file is read through the device-file reader (read_pof) and written
// through the container writer (PGMIO_POFIO::write_file, finished or
// nothing). What a user's file can get wrong (no mask, a missing buffer,
// sizes that differ) is a catalog message and a false result; internal
// errors stay for the callers' arguments. The byte loops work on 64-bit
// words; their per-byte traces are built only when tracing is on.
//
// Callers: the secondary-file writer of the output writers
// (write_pmsf_secondary_file: read_pmsf_file) and other tools of the suite.
#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pathkit/fio_extension.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_format.h"
#include "pgmio_msg.h"
#include "pgmio_pofio_export.h"
#include "pgmio_pr_interface_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_sensitivity_map_export.h"
#include "prefstore/prefstore.h"

namespace {

// Every internal error raised here carries this fixed name as its source, with the line of the
// failing check beside it.
constexpr const char* k_interface_error_source = "pgm/pgmio/pgmio_pr_interface";

// For conditions a caller must guarantee, not for anything a user's file can cause. The do/while
// wrapper makes the macro a single statement, so it can stand as the body of an unbraced if, as
// merge_buffer uses it.
#define PR_INTERFACE_REQUIRE(condition, text)                                                      \
    do {                                                                                           \
        if (!(condition)) MSG_INTERNAL_ERROR::report(text, "PGMIO", k_interface_error_source, __LINE__); \
    } while (0)

using BYTES = std::vector<unsigned char>;

// Everything one read of an object file yields; owned, deleted on every way
// out.
struct READ_FILE {
    // Each slot may stay null after a successful read, depending on what the file carries. The
    // methods below test the mask to tell an MSF or PMSF from a SOF.
    std::unique_ptr<PGMIO_BITFIELD> image;
    std::unique_ptr<PGMIO_SENSITIVITY_MAP> sensitivity;
    std::unique_ptr<PGMIO_PR_MASK> pr_mask;
    std::unique_ptr<PGMIO_REGION_MASK> region_mask;
    // Filled by the reader. It is compared between inputs and later used to look up the device for
    // the writer.
    std::string device_name;

    // read_pof into fresh slots; false when the reader refused the file (it
    // posted its message).
    bool read(const FIO_PATH& path) {
        // The reader hands back raw pointers through its out parameters, so they start null and a
        // part the file lacks leaves a null slot.
        PGMIO_BITFIELD* i = nullptr;
        PGMIO_SENSITIVITY_MAP* s = nullptr;
        PGMIO_PR_MASK* m = nullptr;
        PGMIO_REGION_MASK* r = nullptr;
        // The result is kept rather than returned at once: the slots must take over the pointers
        // first, so that whatever a refused read already produced is still deleted.
        const bool ok = PGMIO_ASSEMBLER_SCRIBE::read_pof(path, &i, &s, &m, &r, device_name);
        image.reset(i);
        sensitivity.reset(s);
        pr_mask.reset(m);
        region_mask.reset(r);
        return ok;
    }
};

// Posts the message and returns false, so a caller can report and leave in one return statement.
bool invalid_file(const FIO_PATH& path, const std::string& kind) {
    pgmio_post(pgmio_msg_e_invalid_file(path.fullpath(), kind));
    return false;
}

// Copies through memcpy because the byte buffers carry no alignment guarantee and a cast to
// uint64_t would break the aliasing rules. Byte order does not matter to the callers: they use
// only bitwise operations and bit counts, then store the word back the same way.
uint64_t load_word(const unsigned char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}
void store_word(unsigned char* p, uint64_t w) { std::memcpy(p, &w, sizeof w); }

// The 1 bits of a byte range (hardware popcount, word by word).
uint64_t count_ones(const unsigned char* p, uint64_t n) {
    // Whole words first, then the remaining 0 to 7 bytes. A 19-byte range takes two words (bytes 0
    // to 15) and three single bytes.
    uint64_t count = 0;
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) count += static_cast<uint64_t>(std::popcount(load_word(p + i)));
    for (; i < n; ++i) count += static_cast<uint64_t>(std::popcount(static_cast<unsigned>(p[i])));
    return count;
}
// An absent buffer counts as zero ones, so the traces can pass null inputs.
uint64_t count_ones(const BYTES* v) { return v != nullptr ? count_ones(v->data(), v->size()) : 0; }

// The ten buffers of a PR mask by their place in the merge order, with
// their trace labels.
enum BUFFER {
    // The values index k_buffer_labels, MERGE_VECTORS::v and the merge table in merge_pr_masks. A
    // new buffer needs an entry at the same place in both tables, a case in buffer_of, and a
    // release into the merged mask.
    B_CHANGE,
    B_FREEZE,
    B_FREEZE_RAM,
    B_INIT_ERAM,
    B_RAM_POWERDOWN,
    B_ERAM,
    B_LUTRAM,
    B_LUTRAM_PREV,
    B_V27_UP,
    B_V27_DOWN,
    N_BUFFERS
};

// Indexed by BUFFER. The two V27 buffers share one label, so in a trace they are told apart by
// order: up is merged before down.
constexpr const char* k_buffer_labels[N_BUFFERS] = {
    "Change Mask", "Freeze Mask", "Freeze RAM Mask", "Initialized ERAM Mask", "RAM Powerdown Mask",
    "ERAM Mask",   "LUTRAM Mask", "LUTRAM PREV Mask", "V27 Mask",             "V27 Mask"};

// A buffer of a mask, null when absent (also for the two buffers whose
// getters require them).
BYTES* buffer_of(PGMIO_PR_MASK* mask, BUFFER b) {
    // There is no default case; a value without a case of its own ends at the null below and is
    // then treated as a buffer the mask does not have.
    switch (b) {
        case B_CHANGE: return mask->has_mask_buffer() ? mask->get_mask_buffer_ptr() : nullptr;
        case B_FREEZE: return mask->has_freeze_high_buffer() ? mask->get_freeze_high_buffer_ptr() : nullptr;
        case B_FREEZE_RAM: return mask->get_freeze_ram_high_buffer_ptr();
        case B_INIT_ERAM: return mask->get_initialized_block_ram_ptr();
        case B_RAM_POWERDOWN: return mask->get_ram_powerdown_high_buffer_ptr();
        case B_ERAM: return mask->get_eram_mask_buffer_ptr();
        case B_LUTRAM: return mask->get_lutram_high_buffer_ptr();
        case B_LUTRAM_PREV: return mask->get_lutram_prev_high_buffer_ptr();
        case B_V27_UP: return mask->get_bidir_high_buffer_ptr();
        case B_V27_DOWN: return mask->get_bidir_low_buffer_ptr();
        case N_BUFFERS: break;
    }
    return nullptr;
}

// The four totals a buffer merge traces.
void trace_buffer_totals(const char* label, const BYTES* a, const BYTES* b, const BYTES* merged) {
    // Counting walks all three buffers in full, so it is skipped unless the traces will be shown.
    // The merged buffer must exist here, as its size is read directly; the two inputs may be null.
    if (!pgmio_debug_enabled(2)) return;
    pgmio_trace(2, "%s 1 has total bits of 1s = %d", label, static_cast<int>(count_ones(a)));
    pgmio_trace(2, "%s 2 has total bits of 1s = %d", label, static_cast<int>(count_ones(b)));
    pgmio_trace(2, "%s (Merged) has total bits of 1s = %d", label, static_cast<int>(count_ones(merged)));
    pgmio_trace(2, "%s (Merged) has total bits = %zu", label, static_cast<size_t>(merged->size() * 8));
}

// Upper case for messages. Whatever is not MSF reads as PMSF, so the caller must have checked the
// type first, as merge_pr_files does.
const char* kind_text(FIO_EXTENSION_TYPE ext_type) { return ext_type == FIO_EXT_MSF ? "MSF" : "PMSF"; }
// Lower case, for the type name given to the PGMIO_POFIO writer.
const char* kind_name(FIO_EXTENSION_TYPE ext_type) { return ext_type == FIO_EXT_MSF ? "msf" : "pmsf"; }

FIO_EXTENSION_TYPE extension_type(const FIO_PATH& path) { return fio_get_extension_type(path.extension()); }

// Owned byte vectors of one mask merge until the merged mask adopts them.
struct MERGE_VECTORS {
    // One slot per BUFFER value. A slot is null once its vector has been released, or when
    // merge_buffer found the buffer in neither input and deleted it.
    BYTES* v[N_BUFFERS] = {};
    MERGE_VECTORS() {
        // Each slot needs a real vector up front, because merge_byte_array writes into **out and
        // does not allocate.
        for (BYTES*& p : v) p = new BYTES;
    }
    ~MERGE_VECTORS() {
        // Frees what was not released, which covers leaving merge_pr_masks early. Deleting a null
        // slot does nothing.
        for (BYTES* p : v) delete p;
    }
    // The slots are owning raw pointers, so a copy would delete every vector twice.
    MERGE_VECTORS(const MERGE_VECTORS&) = delete;
    MERGE_VECTORS& operator=(const MERGE_VECTORS&) = delete;
    // Hands the vector to the caller and clears the slot so that the destructor leaves it alone.
    // For a buffer absent from both inputs this returns null, and the merged mask is then given
    // null for it.
    BYTES* release(BUFFER b) {
        BYTES* p = v[b];
        v[b] = nullptr;
        return p;
    }
};

}  // namespace

// ---- helpers for names and sizes

int PGMIO_PR_INTERFACE::get_mask_size(std::vector<unsigned char>* v) {
    // A null vector has size 0, the same as an empty one, so sizes alone cannot show whether a
    // buffer is present.
    return v != nullptr ? static_cast<int>(v->size()) : 0;
}

// Null and empty compare as equal. Callers that care about presence must compare the pointers as
// well, as merge_pr_files does.
bool PGMIO_PR_INTERFACE::have_same_mask_size(std::vector<unsigned char>* a, std::vector<unsigned char>* b) {
    return get_mask_size(a) == get_mask_size(b);
}

std::string PGMIO_PR_INTERFACE::string_to_lowercase(std::string text) {
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which a signed char above 0x7F would become.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Ignores case. Generating a PMSF compares device names this way, while merging and the invariance
// check compare them exactly.
bool PGMIO_PR_INTERFACE::have_same_part_name(std::string name1, std::string name2) {
    return string_to_lowercase(std::move(name1)) == string_to_lowercase(std::move(name2));
}

// Looks at the extension before the last one: for "top.static.msf" the base is "top.static", whose
// own extension is "static". The comparison is case-sensitive.
bool PGMIO_PR_INTERFACE::is_static_msf(const FIO_PATH& path) { return FIO_PATH(path.base()).extension() == "static"; }

// ---- merging

bool PGMIO_PR_INTERFACE::merge_byte_array(std::vector<unsigned char>* array1, std::vector<unsigned char>* array2,
                                          std::vector<unsigned char>** out) {
    // Computes the OR of two equally long arrays into the existing vector **out and returns false
    // if any bit is set in both. The output is complete even then: 0x0F and 0x30 give 0x3F and
    // true, while 0x0F and 0x18 share bit 0x08 and give 0x1F and false. Two empty arrays give an
    // empty result and true.
    PR_INTERFACE_REQUIRE(array1 != nullptr, "byte_array_f1 != 0");
    PR_INTERFACE_REQUIRE(array2 != nullptr, "byte_array_f2 != 0");
    PR_INTERFACE_REQUIRE(array1->size() == array2->size(), "byte_array_f1->size() == byte_array_f2->size()");
    // Selects which of two kinds of trace is written; it affects neither the merged bytes nor the
    // result.
    const bool mismatch_traces = cfg_is_on("pgmio_debug_pr_merge_bit_mismatch", false);
    const bool tracing = pgmio_debug_enabled(2);
    BYTES& merged = **out;
    // Sizes the output before its data pointer is taken below. The vector must not be resized
    // after that, or the pointer would dangle.
    merged.assign(array1->size(), 0);
    const unsigned char* a = array1->data();
    const unsigned char* b = array2->data();
    unsigned char* m = merged.data();
    const uint64_t n = array1->size();
    bool result = true;
    // Per-byte traces of bytes [from, to), which hold a shared or a
    // differing bit.
    const auto trace_bytes = [&](uint64_t from, uint64_t to) {
        // The two kinds of trace exclude each other: with the switch off, bytes sharing a set bit
        // are named; with it on, bytes that differ and share none.
        for (uint64_t i = from; i < to; ++i) {
            if ((a[i] & b[i]) != 0) {
                if (!mismatch_traces) pgmio_trace(2, "Found same bit set at byte %d", static_cast<int>(i));
            } else if (mismatch_traces && a[i] != b[i]) {
                pgmio_trace(2, "Found bit mismatch at byte %d", static_cast<int>(i));
            }
        }
    };
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint64_t wa = load_word(a + i);
        const uint64_t wb = load_word(b + i);
        store_word(m + i, wa | wb);
        if ((wa & wb) != 0) result = false;
        // The byte walk runs only for a word that can hold something to report, which keeps the
        // cost of tracing low where the arrays do not meet.
        if (tracing && ((wa & wb) != 0 || (mismatch_traces && wa != wb))) trace_bytes(i, i + 8);
    }
    // The last 0 to 7 bytes, under the same rule as the words, so that no load reaches past the
    // end of the vectors.
    for (; i < n; ++i) {
        m[i] = static_cast<unsigned char>(a[i] | b[i]);
        if ((a[i] & b[i]) != 0) result = false;
        if (tracing) trace_bytes(i, i + 1);
    }
    return result;
}

namespace {

// One buffer merge: both inputs must carry the buffer when `required`;
// otherwise a buffer in neither input deletes *out (null) and succeeds.
bool merge_buffer(BUFFER which, PGMIO_PR_MASK* mask1, PGMIO_PR_MASK* mask2, std::vector<unsigned char>** out,
                  bool required,
                  bool (*merge)(std::vector<unsigned char>*, std::vector<unsigned char>*,
                                std::vector<unsigned char>**)) {
    // Shared body of the ten merge_..._masks members: it fetches the buffer from both masks, deals
    // with absence, and leaves the bytes to the given merge function. Its result is that
    // function's, so false means overlapping bits.
    PR_INTERFACE_REQUIRE(mask1 != nullptr, "pr_mask_f1 != 0");
    PR_INTERFACE_REQUIRE(mask2 != nullptr, "pr_mask_f2 != 0");
    BYTES* a = buffer_of(mask1, which);
    BYTES* b = buffer_of(mask2, which);
    // The change and freeze buffers get checks of their own because buffer_of turns their absence
    // into null instead of letting the getter object.
    if (which == B_CHANGE) PR_INTERFACE_REQUIRE(a != nullptr && b != nullptr, "m_array != NULL");
    if (which == B_FREEZE) PR_INTERFACE_REQUIRE(a != nullptr && b != nullptr, "m_freeze_high_bits != NULL");
    // Absence has to be symmetric: if the first mask lacks an optional buffer, the second must
    // lack it too. The opposite case, and a required buffer that is missing, are caught by the
    // null checks in merge_byte_array.
    if (a == nullptr && !required) {
        PR_INTERFACE_REQUIRE(b == nullptr, "mask_f2 == 0");
        // The caller allocated this vector in advance. Setting the pointer to null afterwards
        // tells the merged mask that it has no such buffer and keeps MERGE_VECTORS from deleting
        // it twice.
        delete *out;
        *out = nullptr;
        return true;
    }
    const bool result = merge(a, b, out);
    trace_buffer_totals(k_buffer_labels[which], a, b, *out);
    return result;
}

}  // namespace

// Defines one public member per buffer, each binding merge_buffer to its BUFFER value. They all
// get the same signature, which lets merge_pr_masks hold them in one table.
#define PR_BUFFER_MERGE(member, which, required)                                                          \
    bool PGMIO_PR_INTERFACE::member(PGMIO_PR_MASK* mask1, PGMIO_PR_MASK* mask2,                           \
                                    std::vector<unsigned char>** out) {                                   \
        return merge_buffer(which, mask1, mask2, out, required, &PGMIO_PR_INTERFACE::merge_byte_array); \
    }
// Change, freeze and initialized ERAM are the required buffers, and merge_pr_files checks user
// files for exactly these three before it gets here.
PR_BUFFER_MERGE(merge_change_masks, B_CHANGE, true)
PR_BUFFER_MERGE(merge_freeze_masks, B_FREEZE, true)
PR_BUFFER_MERGE(merge_freeze_ram_masks, B_FREEZE_RAM, false)
PR_BUFFER_MERGE(merge_initialized_eram_masks, B_INIT_ERAM, true)
PR_BUFFER_MERGE(merge_ram_powerdown_masks, B_RAM_POWERDOWN, false)
PR_BUFFER_MERGE(merge_eram_masks, B_ERAM, false)
PR_BUFFER_MERGE(merge_lutram_masks, B_LUTRAM, false)
PR_BUFFER_MERGE(merge_lutram_prev_masks, B_LUTRAM_PREV, false)
PR_BUFFER_MERGE(merge_v27_up_masks, B_V27_UP, false)
PR_BUFFER_MERGE(merge_v27_down_masks, B_V27_DOWN, false)
#undef PR_BUFFER_MERGE

bool PGMIO_PR_INTERFACE::merge_pr_masks(PGMIO_PR_MASK* mask1, PGMIO_PR_MASK* mask2, PGMIO_PR_MASK** merged) {
    pgmio_debug(2, "%s", "Merging PR masks...");
    PR_INTERFACE_REQUIRE(mask1 != nullptr, "pr_mask_f1 != 0");
    PR_INTERFACE_REQUIRE(mask2 != nullptr, "pr_mask_f2 != 0");
    // Holds the ten outputs while merging, so every return before the releases below frees them.
    MERGE_VECTORS v;
    // When this is on, overlapping bits do not stop the merge and the OR of both buffers is used.
    // When it is off, the first overlap makes the whole merge fail.
    const bool enforce = cfg_is_on("pgm_enforce_merge_pr_masks", true);
    using MERGE = bool (*)(PGMIO_PR_MASK*, PGMIO_PR_MASK*, std::vector<unsigned char>**);
    // The order must match BUFFER, since entry b fills slot b. A swapped pair would put the merged
    // bytes into the wrong buffer of the mask without any error.
    static constexpr MERGE k_merges[N_BUFFERS] = {
        &merge_change_masks,  &merge_freeze_masks,      &merge_freeze_ram_masks, &merge_initialized_eram_masks,
        &merge_ram_powerdown_masks, &merge_eram_masks, &merge_lutram_masks,     &merge_lutram_prev_masks,
        &merge_v27_up_masks,  &merge_v27_down_masks};
    // The merge function runs before the switch is tested, so each slot reached is filled either
    // way. On failure *merged is left untouched; the caller must have set it to null beforehand,
    // as merge_pr_files does.
    for (int b = 0; b < N_BUFFERS; ++b)
        if (!k_merges[b](mask1, mask2, &v.v[b]) && !enforce) return false;

    // The new mask takes each vector over from its slot. It is held by a unique_ptr until complete
    // and then passes to the caller, who must delete it.
    auto mask = std::make_unique<PGMIO_PR_MASK>("merged");
    mask->set_mask_buffer(v.release(B_CHANGE));
    mask->set_freeze_high_buffer(v.release(B_FREEZE));
    mask->set_initialized_block_ram(v.release(B_INIT_ERAM));
    mask->set_freeze_ram_high_buffer(v.release(B_FREEZE_RAM));
    mask->set_ram_powerdown_high_buffer(v.release(B_RAM_POWERDOWN));
    mask->set_eram_mask_buffer(v.release(B_ERAM));
    mask->set_lutram_high_buffer(v.release(B_LUTRAM));
    mask->set_lutram_prev_high_buffer(v.release(B_LUTRAM_PREV));
    mask->set_bidir_high_buffer(v.release(B_V27_UP));
    mask->set_bidir_low_buffer(v.release(B_V27_DOWN));
    *merged = mask.release();
    return true;
}

bool PGMIO_PR_INTERFACE::merge_pr_bitfields(PGMIO_PR_MASK* mask1, PGMIO_PR_MASK* mask2, PGMIO_BITFIELD* image1,
                                            PGMIO_BITFIELD* image2, PGMIO_BITFIELD** merged) {
    pgmio_debug(2, "%s", "Merging PR bitfields...");
    PR_INTERFACE_REQUIRE(mask1 != nullptr, "pr_mask_f1 != 0");
    PR_INTERFACE_REQUIRE(mask2 != nullptr, "pr_mask_f2 != 0");
    PR_INTERFACE_REQUIRE(image1 != nullptr, "bitfield_f1 != 0");
    PR_INTERFACE_REQUIRE(image2 != nullptr, "bitfield_f2 != 0");
    // Both change masks must be present, because their sizes are read at once. Mask and image are
    // then walked with one index, so byte i of the mask governs byte i of the image.
    const BYTES* change1 = mask1->get_mask_buffer_ptr();
    const BYTES* change2 = mask2->get_mask_buffer_ptr();
    PR_INTERFACE_REQUIRE(change1->size() == change2->size(), "change_f1->size() == change_f2->size()");
    PR_INTERFACE_REQUIRE(image1->get_byte_size() == image2->get_byte_size(),
                         "bitfield_f1->get_byte_size() == bitfield_f2->get_byte_size()");
    PR_INTERFACE_REQUIRE(image1->get_byte_size() == change1->size(),
                         "bitfield_f1->get_byte_size() == static_cast<DWORD> (change_f1->size())");

    // The merge starts from a full copy of image 1, so bits that neither region changes come from
    // image 1, and only bits belonging to region 2 need writing.
    auto copy = std::make_unique<PGMIO_BITFIELD>(*image1, 0);
    // The merged image keeps the vertical overlap flag only if both inputs have it.
    copy->set_pr_regions_vertical_overlap(image1->get_pr_regions_vertical_overlap() &&
                                          image2->get_pr_regions_vertical_overlap());
    const uint64_t n = copy->get_byte_size();
    unsigned char* m = copy->get_base_address();
    const unsigned char* d2 = image2->get_base_address();
    const unsigned char* c1 = change1->data();
    const unsigned char* c2 = change2->data();
    const bool tracing = pgmio_debug_enabled(2);
    bool result = true;
    // Region 2 sets the bits only it changes; a bit both regions change
    // keeps image 1's value and is a conflict when the images differ there.
    const auto conflict_bytes = [&](uint64_t from, uint64_t to) {
        // The conflict test repeated byte by byte, to name the exact positions for the trace.
        for (uint64_t i = from; i < to; ++i)
            if ((c1[i] & c2[i] & (m[i] ^ d2[i])) != 0)
                pgmio_trace(2, "Found different bit set at byte %d", static_cast<int>(i));
    };
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint64_t w2 = load_word(c2 + i);
        // Where region 2 changes nothing there is neither a bit to take nor a possible conflict,
        // so image 1's bytes stay as copied.
        if (w2 == 0) continue;
        const uint64_t w1 = load_word(c1 + i);
        const uint64_t d1w = load_word(m + i);
        const uint64_t d2w = load_word(d2 + i);
        // With change masks 0x0F and 0x3C the shared bits are 0x0C. Images 0xA5 and 0x96 agree
        // there, so there is no conflict; 0xA5 and 0x9A differ in both bits, so the result becomes
        // false. The loop goes on after a conflict so that the later ones are traced too.
        if ((w1 & w2 & (d1w ^ d2w)) != 0) {
            result = false;
            if (tracing) conflict_bytes(i, i + 8);
        }
        // Continuing with masks 0x0F and 0x3C, only2 is 0x30. Images 0xA5 and 0x96 then give (0xA5
        // & ~0x30) | (0x96 & 0x30) = 0x85 | 0x10 = 0x95.
        const uint64_t only2 = w2 & ~w1;
        store_word(m + i, (d1w & ~only2) | (d2w & only2));
    }
    // The same rule for the 0 to 7 bytes after the last full word.
    for (; i < n; ++i) {
        if (c2[i] == 0) continue;
        if ((c1[i] & c2[i] & (m[i] ^ d2[i])) != 0) {
            result = false;
            if (tracing) conflict_bytes(i, i + 1);
        }
        const unsigned only2 = c2[i] & ~c1[i] & 0xFFu;
        m[i] = static_cast<unsigned char>((m[i] & ~only2) | (d2[i] & only2));
    }
    if (tracing) {
        pgmio_trace(2, "Bitfield 1 has total bits of 1s = %d",
                    static_cast<int>(count_ones(image1->get_base_address(), n)));
        pgmio_trace(2, "Bitfield 2 has total bits of 1s = %d", static_cast<int>(count_ones(d2, n)));
        pgmio_trace(2, "Bitfield (Merged) has total bits of 1s = %d", static_cast<int>(count_ones(m, n)));
        pgmio_trace(2, "Bitfield (Merged) has total bits = %d", static_cast<int>(copy->get_bit_size()));
    }
    *merged = copy.release();
    // The merged image has been handed out even when this is false, so the caller owns and must
    // delete it in both cases.
    return result;
}

bool PGMIO_PR_INTERFACE::merge_pr_files(const FIO_PATH& input1, const FIO_PATH& input2, const FIO_PATH& output,
                                        FIO_EXTENSION_TYPE ext_type) {
    PR_INTERFACE_REQUIRE(ext_type == FIO_EXT_MSF || ext_type == FIO_EXT_PMSF,
                         "(ext_type == FIO_MSF_EXT) || (ext_type == FIO_PMSF_EXT)");
    const bool merge_masks = cfg_is_on("pgmio_merge_pr_masks", true);
    // Images are merged only for PMSF. An MSF output carries the first input's image unchanged.
    const bool merge_bitfields = cfg_is_on("pgmio_merge_pr_bitfields", true) && ext_type == FIO_EXT_PMSF;
    const std::string kind = kind_text(ext_type);
    pgmio_trace(2, "Merging PR files *%s* and *%s* into *%s*", input1.fullpath(), input2.fullpath(),
                output.fullpath());

    // A wrong output type is remembered rather than returned at once, so that a problem with the
    // inputs is reported in the same run.
    bool output_ok = true;
    if (extension_type(output) != ext_type) {
        pgmio_post(pgmio_msg_e_missing_output_file(kind));
        output_ok = false;
    }
    if (!FIO_FILE_SYSTEM::exists(input1) && !FIO_FILE_SYSTEM::exists(input2) && extension_type(input1) != ext_type &&
        extension_type(input2) != ext_type) {
        pgmio_post(pgmio_msg_e_missing_input_file(kind));
        return false;
    }
    if (!output_ok) return false;

    // Each input in its own slots: the output carries the second input's
    // sensitivity map when it has one, else the first input's; both are
    // deleted.
    READ_FILE in1;
    READ_FILE in2;
    const FIO_PATH* paths[2] = {&input1, &input2};
    READ_FILE* reads[2] = {&in1, &in2};
    for (int k = 0; k < 2; ++k) {
        if (!reads[k]->read(*paths[k])) return false;
        if (!reads[k]->pr_mask || !reads[k]->image) return invalid_file(*paths[k], kind);
        // The buffers every merge needs.
        PGMIO_PR_MASK* mask = reads[k]->pr_mask.get();
        // The merge functions treat a missing required buffer as an internal error. Testing here
        // first turns a user's incomplete file into a message naming that file.
        if (!mask->has_mask_buffer() || !mask->has_freeze_high_buffer() ||
            mask->get_initialized_block_ram_ptr() == nullptr)
            return invalid_file(*paths[k], kind);
    }

    if (in1.device_name != in2.device_name) {
        pgmio_post(pgmio_msg_e_mismatch_on_input_device_name(kind, in1.device_name, in2.device_name));
        return false;
    }

    // Every buffer present in both inputs or in neither, at one size.
    for (int b = 0; b < N_BUFFERS; ++b) {
        BYTES* a = buffer_of(in1.pr_mask.get(), static_cast<BUFFER>(b));
        BYTES* c = buffer_of(in2.pr_mask.get(), static_cast<BUFFER>(b));
        // Presence is compared separately because an absent buffer and an empty one both have size
        // 0. Once this loop has passed, the presence and size requirements inside merge_pr_masks
        // hold.
        if ((a == nullptr) != (c == nullptr) || !have_same_mask_size(a, c)) {
            pgmio_debug(2, "%s", "Found mismatched data size on PR masks");
            pgmio_post(pgmio_msg_e_mismatch_on_input_data_size(kind));
            return false;
        }
    }
    // Equal images; a merged image is as large as the change mask.
    if (in1.image->get_bit_size() != in2.image->get_bit_size() ||
        in1.image->get_byte_size() != in2.image->get_byte_size() ||
        (merge_bitfields && in1.image->get_byte_size() != in1.pr_mask->get_mask_buffer_ptr()->size())) {
        pgmio_debug(2, "%s", "Found mismatched data size on bitfields");
        pgmio_post(pgmio_msg_e_mismatch_on_input_data_size(kind));
        return false;
    }

    // Declared outside the block because out_mask may point into it until the file is written.
    // With mask merging off, the output uses the first input's mask as it is.
    std::unique_ptr<PGMIO_PR_MASK> merged_mask;
    PGMIO_PR_MASK* out_mask = in1.pr_mask.get();
    if (merge_masks) {
        PGMIO_PR_MASK* made = nullptr;
        const bool ok = merge_pr_masks(in1.pr_mask.get(), in2.pr_mask.get(), &made);
        // The pointer is owned before the result is looked at, so nothing leaks on failure. The
        // image merge below depends on this order, since it hands out an image even when it
        // reports a conflict.
        merged_mask.reset(made);
        if (!ok) {
            pgmio_post(pgmio_msg_e_fail_to_merge_pr_files(kind));
            return false;
        }
        out_mask = merged_mask.get();
    }
    std::unique_ptr<PGMIO_BITFIELD> merged_image;
    PGMIO_BITFIELD* out_image = in1.image.get();
    if (merge_bitfields) {
        PGMIO_BITFIELD* made = nullptr;
        const bool ok =
            merge_pr_bitfields(in1.pr_mask.get(), in2.pr_mask.get(), in1.image.get(), in2.image.get(), &made);
        merged_image.reset(made);
        if (!ok) {
            pgmio_post(pgmio_msg_e_fail_to_merge_pr_files(kind));
            return false;
        }
        out_image = merged_image.get();
    }

    // The names were found equal above, so either input's name would do; an unknown device is
    // reported against the first file.
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(in1.device_name);
    if (device == nullptr) return invalid_file(input1, kind);
    PGMIO_SENSITIVITY_MAP* sensitivity = in2.sensitivity ? in2.sensitivity.get() : in1.sensitivity.get();
    const bool compress = !cfg_is_on("pgmio_pr_disable_compression", false);
    PGMIO_POFIO writer(device, kind_name(ext_type));
    return writer.write_file(output, out_image, in1.device_name, sensitivity, out_mask, nullptr, nullptr, 0, false,
                             compress, 0);
}

bool PGMIO_PR_INTERFACE::merge_pr_files(const FIO_PATH* input_files, const FIO_PATH& output,
                                        FIO_EXTENSION_TYPE ext_type, int n_sum_input_files) {
    PR_INTERFACE_REQUIRE(ext_type == FIO_EXT_MSF || ext_type == FIO_EXT_PMSF,
                         "(ext_type == FIO_MSF_EXT) || (ext_type == FIO_PMSF_EXT)");
    PR_INTERFACE_REQUIRE(input_files != nullptr, "input_file != 0");
    PR_INTERFACE_REQUIRE(n_sum_input_files >= 2, "n_sum_input_files >= 2");
    const auto n = static_cast<size_t>(n_sum_input_files);

    bool inputs_ok = true;
    // All inputs are checked before any work starts, and each missing file gets its own message
    // instead of only the first.
    for (size_t k = 0; k < n; ++k) {
        if (FIO_FILE_SYSTEM::exists(input_files[k])) continue;
        pgmio_post(pgmio_msg_e_partial_missing_file(input_files[k].fullpath()));
        inputs_ok = false;
    }
    if (!inputs_ok) return false;

    // targets[k] receives the merge of input k with the previous result
    // (k = 1: inputs 0 and 1); the last is the output, the others are the
    // intermediates "<base>__<k+1>.<ext>" beside it. A file of an
    // intermediate's name is the user's: the merge does not start.
    std::vector<FIO_PATH> targets(n);
    // The folder is joined to the name without a separator, so it has to end with one.
    const std::string folder = output.full_directory();
    const std::string base = output.base();
    const std::string extension = output.extension();
    // For four inputs and the output "out.pmsf" this gives "out__2.pmsf" and "out__3.pmsf", with
    // the output itself as the last target. With two inputs there are no intermediates. The
    // intermediates take the output's extension, which the two-file merge checks against ext_type.
    for (size_t k = 1; k + 1 < n; ++k) {
        targets[k] = FIO_PATH(folder + base + "__" + std::to_string(k + 1) + "." + extension);
        if (FIO_FILE_SYSTEM::exists(targets[k])) {
            pgmio_post_file_io_error(targets[k].fullpath());
            return false;
        }
    }
    targets[n - 1] = output;

    bool result = true;
    // The chain stops at the first failed merge, but the cleanup below still runs and removes the
    // intermediates written so far.
    for (size_t k = 1; k < n && result; ++k) {
        // From the third input on, the new file goes first and the running result second. The
        // two-file merge prefers the second file's sensitivity map, so a map already carried along
        // wins over the new input's. Bits that no region changes come from the first file, so in
        // the end from the last input.
        const FIO_PATH& first = k == 1 ? input_files[0] : input_files[k];
        const FIO_PATH& second = k == 1 ? input_files[1] : targets[k - 1];
        pgmio_trace(2, "About to merge *%s* and *%s* into *%s*", first.fullpath(), second.fullpath(),
                    targets[k].fullpath());
        result = merge_pr_files(first, second, targets[k], ext_type);
    }

    // Only the intermediates this call made exist under their names.
    if (cfg_is_on("PGM_REMOVE_TEMP_OUTPUT_MERGED_FILE", true))
        for (size_t k = 1; k + 1 < n; ++k)
            if (FIO_FILE_SYSTEM::exists(targets[k])) FIO_FILE_SYSTEM::remove(targets[k]);
    return result;
}

// ---- PMSF files and invariance

bool PGMIO_PR_INTERFACE::pgmio_pr_generate_pmsf(const FIO_PATH& msf, const FIO_PATH& sof, const FIO_PATH& pmsf) {
    pgmio_trace(2, "Generating pmsf *%s* from *%s* and *%s*", pmsf.fullpath(), msf.fullpath(), sof.fullpath());
    // Problems with the three paths are collected so that they are all reported in one run; the
    // files are opened only if there are none.
    bool ok = true;
    if (extension_type(pmsf) != FIO_EXT_PMSF) {
        pgmio_post(pgmio_msg_e_missing_output_file("PMSF"));
        ok = false;
    }
    if (!FIO_FILE_SYSTEM::exists(msf) && extension_type(msf) != FIO_EXT_MSF) {
        pgmio_post(pgmio_msg_e_missing_input_file("MSF"));
        ok = false;
    }
    if (!FIO_FILE_SYSTEM::exists(sof) && extension_type(sof) != FIO_EXT_SOF) {
        pgmio_post(pgmio_msg_e_missing_input_file("SOF"));
        ok = false;
    }
    // Checked whatever the earlier tests found, and returns at once, since no other input could
    // make a static MSF usable here.
    if (is_static_msf(msf)) {
        pgmio_post(pgmio_msg_e_cannot_generate_pmsf_with_static_msf(msf.fullpath()));
        return false;
    }
    if (!ok) return false;

    READ_FILE s;
    if (!s.read(sof)) return false;
    // A SOF must not carry a PR mask; one that does is refused as the wrong kind of file.
    if (s.pr_mask) return invalid_file(sof, "SOF");
    pgmio_trace(2, "Just Read SOF *%s*", sof.fullpath());

    READ_FILE m;
    if (!m.read(msf)) return false;
    if (!m.pr_mask || !m.pr_mask->has_mask_buffer()) return invalid_file(msf, "MSF");
    PGMIO_PR_MASK* mask = m.pr_mask.get();
    // The mask is written next to the SOF's image, so both must cover the same number of bytes.
    if (mask->get_mask_buffer_ptr()->size() != s.image->get_byte_size()) {
        pgmio_post(pgmio_msg_e_mismatch_on_input_data_size("MSF"));
        return false;
    }

    PGMIO_BITFIELD* image = s.image.get();
    // The configuration bits come from the SOF, while the mask, the sensitivity map, the overlap
    // flag and the PRPOF ID come from the MSF. The flag and the ID live on the image, so they are
    // moved across before it is written.
    image->set_pr_regions_vertical_overlap(m.image->get_pr_regions_vertical_overlap());
    // The ID data takes precedence; the plain number is used only when the MSF has no such data.
    if (m.image->get_prpof_id_data().empty()) {
        pgmio_trace(2, "MSF->PMSF...PRPOF ID is %d", static_cast<int>(m.image->get_prpof_id()));
        image->set_prpof_id(m.image->get_prpof_id());
    } else {
        image->set_prpof_id_data(m.image->get_prpof_id_data());
    }
    pgmio_trace(2, "Just Read MSF *%s*", msf.fullpath());

    if (!have_same_part_name(m.device_name, s.device_name)) {
        pgmio_post(pgmio_msg_e_mismatch_on_device_name(m.device_name, s.device_name));
        return false;
    }
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(s.device_name);
    if (device == nullptr) return invalid_file(sof, "SOF");
    const bool compress = !cfg_is_on("pgmio_pr_disable_compression", false);
    PGMIO_POFIO writer(device, "pmsf");
    return writer.write_file(pmsf, image, s.device_name, m.sensitivity.get(), mask, nullptr, nullptr, 0, false,
                             compress, 0);
}

bool PGMIO_PR_INTERFACE::pgmio_pr_verify_invariance(const FIO_PATH& msf, const FIO_PATH& base_sof,
                                                    const FIO_PATH& pr_sof) {
    READ_FILE m;
    if (!m.read(msf)) return false;
    if (!m.pr_mask || !m.pr_mask->has_mask_buffer()) return invalid_file(msf, "MSF");

    // Both SOFs: an image without a PR mask, of the MSF's device.
    READ_FILE base;
    READ_FILE pr;
    const FIO_PATH* paths[2] = {&base_sof, &pr_sof};
    READ_FILE* reads[2] = {&base, &pr};
    // The MSF is read first because its device name and mask size are the reference that both SOFs
    // are held to.
    for (int k = 0; k < 2; ++k) {
        if (!reads[k]->read(*paths[k])) return false;
        if (!reads[k]->image || reads[k]->pr_mask) return invalid_file(*paths[k], "SOF");
        if (m.device_name != reads[k]->device_name) {
            pgmio_post(pgmio_msg_e_mismatch_on_device_name(m.device_name, reads[k]->device_name));
            return false;
        }
    }

    const BYTES* mask = m.pr_mask->get_mask_buffer_ptr();
    const uint64_t n = mask->size();
    // Equal sizes let one index run over the mask and both images, and keep the word loads within
    // all three.
    if (base.image->get_byte_size() != n || pr.image->get_byte_size() != n) {
        pgmio_post(pgmio_msg_e_mismatch_on_input_data_size("SOF"));
        return false;
    }
    const unsigned char* b = base.image->get_base_address();
    const unsigned char* r = pr.image->get_base_address();
    const unsigned char* k = mask->data();
    const bool tracing = pgmio_debug_enabled(2);
    bool result = true;
    // Called only for a word or byte already known to differ, to name the position and the
    // differing bits under the mask.
    const auto trace_bytes = [&](uint64_t from, uint64_t to) {
        for (uint64_t i = from; i < to; ++i) {
            const unsigned diff = (r[i] ^ b[i]) & k[i] & 0xFFu;
            if (diff != 0)
                pgmio_trace(2, "Invariant check found diff=0x%02X at byte=0x%08X", diff, static_cast<unsigned>(i));
        }
    };
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // A difference counts only where the mask bit is 1. Images 0x5A and 0x5E differ in 0x04:
        // under mask 0x0F that makes the result false, under mask 0xF0 it is ignored. Such a
        // difference posts no message; it shows only in the result and the traces.
        if (((load_word(r + i) ^ load_word(b + i)) & load_word(k + i)) == 0) continue;
        result = false;
        if (tracing) trace_bytes(i, i + 8);
    }
    for (; i < n; ++i) {
        if (((r[i] ^ b[i]) & k[i]) == 0) continue;
        result = false;
        if (tracing) trace_bytes(i, i + 1);
    }
    return result;
}

bool PGMIO_PR_INTERFACE::read_pmsf_file(PGMIO_CCF* ccf_options, FIO_PATH& pmsf, bool compress,
                                        bool dynamic_compression, bool seu_recovery, FIO_PATH* smsf,
                                        FIO_PATH* pr_base_sof) {
    PR_INTERFACE_REQUIRE(ccf_options != nullptr, "ccf_options != 0");
    PGMIO_CCF_ADD_FILE_OPTIONS options;
    options.m_seu_recovery_enabled = seu_recovery;
    // Both paths are optional; a null pointer leaves the option as it was constructed.
    if (smsf != nullptr) options.m_smsf_path = *smsf;
    if (pr_base_sof != nullptr) options.m_pr_base_sof_path = *pr_base_sof;
    const bool added = ccf_options->add_sof_file(&pmsf, 0, 0, 0, &options);
    // Compression is set only once the file has been added, so a refused PMSF leaves these
    // settings of the conversion setup unchanged.
    if (added) {
        const bool enforce = cfg_is_on("pgmio_enforce_pr_bitstream_compression", false);
        if (enforce) pgmio_debug(2, "%s", "PGMIO_PR_INTERFACE: Using INI to enforce PR bitstream compression!");
        // The configuration switch can turn compression on against the caller's argument, but
        // cannot turn it off.
        if (compress || enforce) ccf_options->set_compress_bitstream(0, 0, 0);
        if (dynamic_compression) ccf_options->set_dynamic_cmp(true);
    }
    return added;
}

#undef PR_INTERFACE_REQUIRE
