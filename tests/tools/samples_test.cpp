// The sample object files the build writes into <build>/samples: each is
// there, reads back through the container reader into the image it was made
// from, and writing it again gives the same bytes; the key-programming
// samples read back with their key data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "imageasm/imageasm.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pofio_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_sensitivity_map_export.h"
#include "sample_maker.h"
#include "support/test_support.h"

namespace samples_test {

// Test names and failure output show the sample's file name.
void PrintTo(const SAMPLE_SPEC& spec, std::ostream* out) { *out << spec.file; }

namespace {

namespace fs = std::filesystem;

fs::path sample_path(const SAMPLE_SPEC& spec) { return fs::path(VELLUM_SAMPLES_DIR) / spec.file; }

std::vector<uint8_t> bytes_of(const unsigned char* data, uint64_t n) {
    return data ? std::vector<uint8_t>(data, data + n) : std::vector<uint8_t>();
}

std::vector<uint8_t> bytes_of(const PGMIO_BYTE_VECTOR* v) { return v ? *v : std::vector<uint8_t>(); }

std::vector<uint8_t> sensitivity_bytes(const PGMIO_SENSITIVITY_MAP* map) {
    if (!map || !map->get_data()) return {};
    std::unique_ptr<std::vector<uint8_t>> copy(map->get_data()->get_region_mask_copy(0));
    return copy ? *copy : std::vector<uint8_t>();
}

// What was read back, owned.
struct READ_BACK {
    PGMIO_BITFIELD* image = nullptr;
    PGMIO_SENSITIVITY_MAP* sensitivity = nullptr;
    PGMIO_PR_MASK* pr_mask = nullptr;
    PGMIO_REGION_MASK* region_mask = nullptr;
    ~READ_BACK() {
        delete image;
        delete sensitivity;
        delete pr_mask;
        delete region_mask;
    }
};

class SampleFiles : public ::testing::TestWithParam<SAMPLE_SPEC> {};

std::string spec_name(const ::testing::TestParamInfo<SAMPLE_SPEC>& info) {
    std::string name = info.param.file;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

}  // namespace

TEST_P(SampleFiles, StartsWithItsKindOrTheCompressedForm) {
    const SAMPLE_SPEC& spec = GetParam();
    ASSERT_TRUE(fs::is_regular_file(sample_path(spec))) << sample_path(spec);
    const std::vector<uint8_t> bytes = test_support::read_bytes(sample_path(spec));
    ASSERT_GE(bytes.size(), 20u);
    if (spec.compress) {
        EXPECT_EQ(bytes[0], 0x1F);
        EXPECT_EQ(bytes[1], 0x8B);
        return;
    }
    std::string type = spec.kind;
    for (char& c : type) c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), type.size()), type);
    // The TERMINATOR closes the file: tag 8, length 2, then the two CRC bytes.
    const size_t t = bytes.size() - 8;
    EXPECT_EQ(bytes[t], 8);
    EXPECT_EQ(bytes[t + 1], 0);
    EXPECT_EQ(bytes[t + 2], 2);
}

TEST_P(SampleFiles, ReadsBackIntoTheImageItWasMadeFrom) {
    const SAMPLE_SPEC& spec = GetParam();
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(spec.device);
    ASSERT_NE(device, nullptr) << spec.device;
    const SAMPLE_CONTENT made = make_sample_content(spec);
    ASSERT_TRUE(made.image);

    READ_BACK got;
    PGMIO_POFIO pofio(device, spec.kind);
    if (!spec.readable) {
        const MSG_RECORDER quiet;
        EXPECT_FALSE(pofio.read_file(FIO_PATH(sample_path(spec).string()), &got.image, &got.sensitivity, &got.pr_mask,
                                     &got.region_mask))
            << spec.file;
        return;
    }
    ASSERT_TRUE(pofio.read_file(FIO_PATH(sample_path(spec).string()), &got.image, &got.sensitivity, &got.pr_mask,
                                &got.region_mask))
        << spec.file;
    ASSERT_NE(got.image, nullptr);
    const PGMIO_BITFIELD& a = *made.image;
    const PGMIO_BITFIELD& b = *got.image;

    EXPECT_EQ(b.get_qword_bit_size(), a.get_qword_bit_size());
    EXPECT_EQ(bytes_of(b.get_base_address(), b.get_byte_size()), bytes_of(a.get_base_address(), a.get_byte_size()));
    EXPECT_EQ(b.get_option_reg_bit_size(), a.get_option_reg_bit_size());
    const uint32_t option_bytes = a.get_option_reg_bit_size() / 8;
    EXPECT_EQ(bytes_of(b.get_option_reg_base_address(), option_bytes),
              bytes_of(a.get_option_reg_base_address(), option_bytes));
    if (a.get_option_reg_bit_size() > 32) {
        EXPECT_EQ(bytes_of(b.get_option_reg_shadow_base_address(), option_bytes),
                  bytes_of(a.get_option_reg_shadow_base_address(), option_bytes));
    }
    // A 1-byte user code keeps only its low byte.
    const uint32_t code_mask = pofio.get_jtag_user_code_bytes() == 1 ? 0xFFu : 0xFFFFFFFFu;
    EXPECT_EQ(b.get_jtag_user_code(), a.get_jtag_user_code() & code_mask);
    EXPECT_EQ(b.get_comment(), a.get_comment());

    // Areas and tags each sample carries (empty where it carries none).
    EXPECT_EQ(bytes_of(b.get_cff_base_address(), (b.get_cff_bit_size() + 7) / 8),
              bytes_of(a.get_cff_base_address(), (a.get_cff_bit_size() + 7) / 8));
    EXPECT_EQ(bytes_of(b.get_eram_base_address(), (b.get_eram_bit_size() + 7) / 8),
              bytes_of(a.get_eram_base_address(), (a.get_eram_bit_size() + 7) / 8));
    EXPECT_EQ(bytes_of(b.get_mcu_base_address(), (b.get_mcu_bit_size() + 7) / 8),
              bytes_of(a.get_mcu_base_address(), (a.get_mcu_bit_size() + 7) / 8));
    EXPECT_EQ(bytes_of(b.get_icb_data(), b.get_icb_data_bit_size() / 8),
              bytes_of(a.get_icb_data(), a.get_icb_data_bit_size() / 8));
    EXPECT_EQ(bytes_of(reinterpret_cast<const unsigned char*>(b.get_sld_tag_ptr()), b.get_sld_tag_size()),
              bytes_of(reinterpret_cast<const unsigned char*>(a.get_sld_tag_ptr()), a.get_sld_tag_size()));
    EXPECT_EQ(sensitivity_bytes(got.sensitivity), sensitivity_bytes(made.sensitivity.get()));
    if (spec.file.find("synimg16") == 0 && spec.kind == "sof") {
        EXPECT_EQ(b.get_core_list(), "region_a;region_b");  // written without its last separator
        EXPECT_EQ(b.get_clamp_vector(), a.get_clamp_vector());
        EXPECT_EQ(b.get_pof_id(), a.get_pof_id());
        EXPECT_EQ(b.get_security(), a.get_security());
        EXPECT_EQ(b.get_icd_device_name(), a.get_icd_device_name());
        EXPECT_EQ(b.get_icd_version(), a.get_icd_version());
        EXPECT_EQ(b.get_prpof_id(), a.get_prpof_id());
        EXPECT_EQ(b.get_prpof_id_data(), a.get_prpof_id_data());
        EXPECT_EQ(b.get_prog_mode(), a.get_prog_mode());
        EXPECT_EQ(bytes_of(reinterpret_cast<const unsigned char*>(b.get_debug_files_ptr()), b.get_debug_files_size()),
                  bytes_of(reinterpret_cast<const unsigned char*>(a.get_debug_files_ptr()),
                           a.get_debug_files_size()));
    }

    // Secondary image of an indirect-JTAG file.
    ASSERT_EQ(b.get_sec_bitfield() != nullptr, a.get_sec_bitfield() != nullptr);
    if (a.get_sec_bitfield()) {
        const PGMIO_SEC_BITFIELD& sa = *a.get_sec_bitfield();
        const PGMIO_SEC_BITFIELD& sb = *b.get_sec_bitfield();
        EXPECT_EQ(sb.get_device_name(), sa.get_device_name());
        EXPECT_EQ(bytes_of(sb.get_base_address(), sb.get_byte_size()),
                  bytes_of(sa.get_base_address(), sa.get_byte_size()));
        // The on-die flash image of a programmer object file names no flash
        // loader, so it has no scheme tag.
        EXPECT_EQ(sb.is_pfl() || sb.is_sfl(), sa.is_pfl() || sa.is_sfl());
        if (sa.is_pfl() || sa.is_sfl()) {
            EXPECT_EQ(sb.get_jic_scheme_tag_data(), sa.get_jic_scheme_tag_data());
        }
        EXPECT_NE(sb.get_flash_mapping(), nullptr);
    }

    // Masks of a partial masked object file.
    ASSERT_EQ(got.pr_mask != nullptr, made.pr_mask != nullptr);
    if (made.pr_mask) {
        EXPECT_EQ(got.pr_mask->get_name(), made.pr_mask->get_name());
        EXPECT_EQ(bytes_of(got.pr_mask->get_mask_buffer_ptr()), bytes_of(made.pr_mask->get_mask_buffer_ptr()));
        EXPECT_EQ(bytes_of(got.pr_mask->get_freeze_high_buffer_ptr()),
                  bytes_of(made.pr_mask->get_freeze_high_buffer_ptr()));
        EXPECT_EQ(bytes_of(got.pr_mask->get_ram_powerdown_high_buffer_ptr()),
                  bytes_of(made.pr_mask->get_ram_powerdown_high_buffer_ptr()));
    }
}

TEST_P(SampleFiles, WritingAgainGivesTheSameBytes) {
    const SAMPLE_SPEC& spec = GetParam();
    test_support::TempDir dir;
    ASSERT_TRUE(write_sample(spec, dir.path().string())) << spec.file;
    EXPECT_EQ(test_support::read_bytes(dir / spec.file), test_support::read_bytes(sample_path(spec))) << spec.file;
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleFiles, ::testing::ValuesIn(sample_specs()), spec_name);

namespace {

// Opens an SDM sample through the image assembler: whether it opened, what
// its reader tells in `info`, and whether it handed out configuration data.
bool open_sdm_sample(const std::string& file, BITASM_SOF_DEVICE_INFO& info, bool& no_data) {
    const std::string path = (fs::path(VELLUM_SAMPLES_DIR) / file).string();
    std::vector<BITASM_DATA> full, periphery;
    std::vector<BITASM_MSG> messages;
    void* reader =
        BITASM_MGR::get_sof_reader_ptr(path, "", &info, true, false, false, full, periphery, messages, nullptr);
    no_data = full.empty();
    if (reader == nullptr) return false;
    BITASM_MGR::delete_sof_reader_ptr(reader);
    return true;
}

const std::map<std::string, uint32_t> SDM_SAMPLE_VALUES = {{"crc", 0x1234ABCD}, {"jtag_user_code", 0x00C0FFEE}};

}  // namespace

// The SDM sample opens through the image assembler with the features its
// packet says.
TEST(SampleFilesAssembler, Teskard1SofCarriesItsFeatures) {
    BITASM_SOF_DEVICE_INFO info;
    bool no_data = false;
    ASSERT_TRUE(open_sdm_sample("teskard1.sof", info, no_data)) << info.failure_detail;
    EXPECT_EQ(info.basic_info.device_name, "TESKARD1");
    EXPECT_EQ(info.feature_info.values, SDM_SAMPLE_VALUES);
    EXPECT_EQ(info.feature_info.bools.count("cvp_capable"), 1u);
    EXPECT_TRUE(no_data);
    // The TERMINATOR holds the container's CRC of the bytes before it
    // (CRC-16/X-25, complemented, as an independent checker computes it).
    const std::vector<uint8_t> bytes = test_support::read_bytes(fs::path(VELLUM_SAMPLES_DIR) / "teskard1.sof");
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[bytes.size() - 2] | (bytes[bytes.size() - 1] << 8), 0x4156);
}

// The engine's padded device has its SDM sample too, made the same way: it
// names ORVELTARND1 and carries the same features.
TEST(SampleFilesAssembler, Orveltarnd1SofNamesItsDevice) {
    BITASM_SOF_DEVICE_INFO info;
    bool no_data = false;
    ASSERT_TRUE(open_sdm_sample("orveltarnd1.sof", info, no_data)) << info.failure_detail;
    EXPECT_EQ(info.basic_info.device_name, "ORVELTARND1");
    EXPECT_EQ(info.feature_info.values, SDM_SAMPLE_VALUES);
}

// The key-programming samples read back through the device-file reader as
// key-programming elements: the key the maker gave, the DUNMIREL file's fuse
// data and secured-key mark (device-type bit 7), the ORMANDV file without
// it, and mk.ekp's ICB words, backup record and backup address taken from
// synmrw.pof, whose own element passes the ICB integrity check.
TEST(SampleFilesKeyProgramming, EkpFilesReadBackWithTheirKeyData) {
    struct CASE {
        const char* file;
        const char* device;
        uint32_t key_bits;
        uint32_t fuse_bits;
        bool secured;
        bool icb;
    };
    const CASE cases[] = {
        {"mk.ekp", "SYNMRW", 128, 0, false, true},
        {"dunmirel.ekp", "DUNMIRELD1", 128, 16, true, false},
        {"ormandv.ekp", "ORMANDVD1", 256, 0, false, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.file);
        PGM_CHAIN_ELEMENT e;
        e.set_path(FIO_PATH((fs::path(VELLUM_SAMPLES_DIR) / c.file).string()));
        ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(&e, false, nullptr, false));
        ASSERT_NE(e.get_device(), nullptr);
        EXPECT_EQ(e.get_device()->get_name(), c.device);
        EXPECT_TRUE(e.is_ekp(true));
        const PGMIO_BITFIELD* image = e.get_bitfield();
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image->get_n_key_bits(), c.key_bits);
        EXPECT_EQ(bytes_of(image->get_key_data_base_address(), c.key_bits / 8), key_sample_key(c.key_bits / 8));
        EXPECT_EQ(image->get_n_fuse_bits(), c.fuse_bits);
        EXPECT_EQ((image->get_jam_device_type() & 0x80u) != 0, c.secured);
        EXPECT_EQ(image->get_mk_ekp_icb_data() != nullptr, c.icb);
        EXPECT_EQ(image->get_mk_ekp_backup_address() != nullptr, c.icb);
    }

    PGM_CHAIN_ELEMENT pof;
    pof.set_path(FIO_PATH((fs::path(VELLUM_SAMPLES_DIR) / "synmrw.pof").string()));
    ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(&pof, true, nullptr, true));
    EXPECT_TRUE(pof.is_marrowick(true));
    uint32_t address = 0;
    EXPECT_EQ(pof.get_icb_backup_block(&address, nullptr, nullptr), PGM_FLASH_BLOCK_TYPE(4));
    EXPECT_EQ(address, 0x800u);
    EXPECT_TRUE(pof.check_icb_backup_integrity(pof.get_bitfield()->get_base_address() + address));
}

// The PMSF samples the library generated read back with their SOF's image
// and their MSF's ten buffers, PR id and vertical-overlap flag; the MSF's
// change mask marks three separated runs and its bidir-low and ERAM masks
// are not empty.
TEST(SampleFilesPartialReconfiguration, GeneratedPmsfFilesCarryTheSofImageAndTheMsfMasks) {
    const auto read = [](const std::string& file, const std::string& device, const std::string& kind, READ_BACK& r) {
        PGMIO_POFIO reader(ZOD_AVOICE_INDEX::lookup_device(device), kind);
        return reader.read_file(FIO_PATH((fs::path(VELLUM_SAMPLES_DIR) / file).string()), &r.image, &r.sensitivity,
                                &r.pr_mask, &r.region_mask);
    };
    for (const PR_PMSF_SAMPLE& sample : pr_pmsf_samples()) {
        SCOPED_TRACE(sample.pmsf);
        const std::string device = sample.pmsf.rfind("synprorm", 0) == 0 ? "SYNPRORM" : "CALDRITH1";
        READ_BACK msf, sof, pmsf;
        ASSERT_TRUE(read(sample.msf, device, "msf", msf));
        ASSERT_TRUE(read(sample.sof, device, "sof", sof));
        ASSERT_TRUE(read(sample.pmsf, device, "pmsf", pmsf));
        ASSERT_NE(pmsf.pr_mask, nullptr);
        EXPECT_EQ(bytes_of(pmsf.image->get_base_address(), pmsf.image->get_byte_size()),
                  bytes_of(sof.image->get_base_address(), sof.image->get_byte_size()));
        EXPECT_EQ(pmsf.image->get_prpof_id(), msf.image->get_prpof_id());
        EXPECT_TRUE(pmsf.image->get_pr_regions_vertical_overlap());
        const PGMIO_PR_MASK& a = *msf.pr_mask;
        const PGMIO_PR_MASK& b = *pmsf.pr_mask;
        EXPECT_EQ(bytes_of(b.get_mask_buffer_ptr()), bytes_of(a.get_mask_buffer_ptr()));
        EXPECT_EQ(bytes_of(b.get_freeze_high_buffer_ptr()), bytes_of(a.get_freeze_high_buffer_ptr()));
        EXPECT_EQ(bytes_of(b.get_freeze_ram_high_buffer_ptr()), bytes_of(a.get_freeze_ram_high_buffer_ptr()));
        EXPECT_EQ(bytes_of(b.get_ram_powerdown_high_buffer_ptr()), bytes_of(a.get_ram_powerdown_high_buffer_ptr()));
        EXPECT_EQ(bytes_of(b.get_initialized_block_ram_ptr()), bytes_of(a.get_initialized_block_ram_ptr()));
        EXPECT_EQ(bytes_of(b.get_eram_mask_buffer_ptr()), bytes_of(a.get_eram_mask_buffer_ptr()));
        EXPECT_EQ(bytes_of(b.get_lutram_high_buffer_ptr()), bytes_of(a.get_lutram_high_buffer_ptr()));
        EXPECT_EQ(bytes_of(b.get_lutram_prev_high_buffer_ptr()), bytes_of(a.get_lutram_prev_high_buffer_ptr()));
        EXPECT_EQ(bytes_of(b.get_bidir_high_buffer_ptr()), bytes_of(a.get_bidir_high_buffer_ptr()));
        EXPECT_EQ(bytes_of(b.get_bidir_low_buffer_ptr()), bytes_of(a.get_bidir_low_buffer_ptr()));

        // Three runs of marked bytes with unmarked bytes between them.
        const std::vector<uint8_t> change = bytes_of(a.get_mask_buffer_ptr());
        int runs = 0;
        for (size_t i = 0; i < change.size(); ++i)
            if (change[i] != 0 && (i == 0 || change[i - 1] == 0)) ++runs;
        EXPECT_EQ(runs, 3);
        for (const PGMIO_BYTE_VECTOR* v : {a.get_eram_mask_buffer_ptr(), a.get_bidir_low_buffer_ptr()}) {
            ASSERT_NE(v, nullptr);
            EXPECT_NE(std::count(v->begin(), v->end(), 0), static_cast<long>(v->size()));
        }
    }
}

}  // namespace samples_test
