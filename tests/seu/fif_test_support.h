// Helpers of the fault-injection tests (tests/seu/fif_*): little-endian
// byte building and reading, bit vectors from bytes, folder listings, the
// single posted message of a step, and internal errors with their source.
//
// Header only; the fif_* test files include it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_device_export.h"
#include "pgmio_name_tables.h"

namespace fif_test {

using BYTES = std::vector<uint8_t>;

inline void le16(BYTES& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

inline void le32(BYTES& out, uint64_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline uint32_t u32_at(const BYTES& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | bytes.at(at + static_cast<size_t>(i));
    return v;
}

inline uint32_t u16_at(const BYTES& bytes, size_t at) { return bytes.at(at) | (uint32_t{bytes.at(at + 1)} << 8); }

inline std::unique_ptr<PGMIO_BIT_VECTOR> vector_of(const BYTES& bytes,
                                                   PGMIO_BIT_VECTOR_TYPE kind = PGMIO_GENERAL_BV_FRAME) {
    auto bv = std::make_unique<PGMIO_BIT_VECTOR>(uint64_t{bytes.size()} * 8, false, kind);
    std::copy(bytes.begin(), bytes.end(), bv->get_base_address());
    return bv;
}

inline BYTES bytes_of(const PGMIO_BIT_VECTOR& bv) {
    return BYTES(bv.get_base_address(), bv.get_base_address() + bv.get_bit_size() / 8);
}

inline const ZOD_AVOICE* device(const std::string& name) { return ZOD_AVOICE_INDEX::lookup_device(name); }

// The names in a folder, sorted.
inline std::vector<std::string> files_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The recorder holds exactly one message: this one.
inline void expect_single(const MSG_RECORDER& recorder, MSG_SEVERITY severity, unsigned id, const std::string& text) {
    ASSERT_EQ(recorder.records().size(), 1u);
    const MSG_RECORD& r = recorder.records().front();
    EXPECT_EQ(r.severity, severity);
    EXPECT_EQ(r.id, id);
    EXPECT_EQ(r.text, text);
}

// "text @ source" of the internal error f reports ("<none>" without one);
// internal errors throw while the settings fixture runs.
inline std::string internal_error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        EXPECT_EQ(e.module, "PGMIO");
        return e.text + " @ " + e.file;
    }
    return "<none>";
}

}  // namespace fif_test

// ---------------------------------------------------------------------------
// A one-device setup and its databases
// ---------------------------------------------------------------------------
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_file_options.h"
#include "progassist/fidq_database.h"

namespace fif_test {

// A setup writing to `output` whose only chain element is `device` with an
// image of `image_bits` bits holding `image` (the rest zero) and the PR id
// `prpof_id` (0: none).
class ONE_DEVICE_SETUP {
public:
    ONE_DEVICE_SETUP(const std::string& output, const std::string& device_name, uint64_t image_bits,
                     const BYTES& image = {}, int elements = 1, uint32_t prpof_id = 0) {
        m_setup = std::make_unique<PGMIO_CCF>(FIO_PATH(output), "", &m_options, 1, 1, false, 0.0, 0.0, false, false);
        for (int e = 0; e < elements; ++e) {
            auto* element = new PGM_CHAIN_ELEMENT(device(device_name));
            auto* bitfield = new PGMIO_BITFIELD("Programmer", image_bits, false, 0, false, 0, false, 0, false);
            std::copy(image.begin(), image.end(), bitfield->get_base_address());
            if (prpof_id != 0) {
                bitfield->set_prpof_id(prpof_id);
                bitfield->set_prpof_id_valid(true);
            }
            element->set_bitfield(bitfield);
            EXPECT_TRUE(m_setup->add_chain_element(element, static_cast<unsigned>(e), 0, 0));
        }
    }
    PGMIO_CCF* get() { return m_setup.get(); }

private:
    PGMIO_FILE_OPTIONS m_options;
    std::unique_ptr<PGMIO_CCF> m_setup;
};

// A frame-based database: every map given, no bit lists.
inline FIDQ_DATABASE frame_database(uint32_t img_frames, uint32_t img_bits, uint32_t bs_frames, uint32_t bs_bits,
                                    uint32_t edcrc_frames, uint32_t edcrc_bits) {
    FIDQ_DATABASE db;
    db.algo_type = 1;
    db.sizes = {img_frames, img_bits, bs_frames, bs_bits, edcrc_frames, edcrc_bits};
    return db;
}

// The contents' fixed-instruction bitstreams equal `expected`, byte for byte.
template <class CONTENTS>
void expect_bitstreams(const CONTENTS& c, const std::vector<std::unique_ptr<PGMIO_BIT_VECTOR>>& expected) {
    ASSERT_EQ(c.get_pr_inst_bitstreams().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_NE(expected[i], nullptr);
        EXPECT_EQ(bytes_of(*c.get_pr_inst_bitstreams()[i]), bytes_of(*expected[i])) << i;
    }
}

// The bitstream id of each instruction record, in order.
template <class CONTENTS>
std::vector<int32_t> bitstream_ids(const CONTENTS& c) {
    std::vector<int32_t> ids;
    for (const auto& inst : c.get_pr_insts()) ids.push_back(inst.bitstream_id);
    return ids;
}

inline std::unique_ptr<PGMIO_BIT_VECTOR> piece(size_t bytes, PGMIO_BIT_VECTOR_TYPE kind, uint8_t fill = 0) {
    return vector_of(BYTES(bytes, fill), kind);
}

}  // namespace fif_test
