// Round trips through the container writer and reader: an image written as
// each of the six kinds, plain and compressed, is read back equal, and
// writing what was read gives the same bytes again. A compressed file holds
// the plain file's bytes (checked with gzip -dc), and one device with two
// CRAM_DATA entries carries a full 2^32-bit image in two packets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "pgmio_bitfield_export.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_pofio_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_sensitivity_map_export.h"
#include "image/pof_fixture.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace pof_roundtrip_test {

using namespace pof_fixture;
using test_support::read_bytes;
using test_support::TempDir;

namespace {

// Builds the device records that the fixture loads and the tests look up by name. Each tags entry
// pairs a file kind with the numbers of the packets that kind carries, so a device supports just
// the kinds listed for it.
std::vector<DEVICE> devices() {
    DEVICE d;
    d.name = "SYNRT";
    d.die = 3960;
    d.tags = {{"sof", {1, 2, 3, 5, 17, 18, 19, 25, 23, 29, 31, 36, 47, 51, 52, 53, 56, 63, 8}},
              {"pof", {1, 2, 3, 17, 21, 18, 19, 23, 41, 42, 8}},
              {"msf", {1, 2, 3, 17, 18, 19, 32, 33, 34, 37, 38, 48, 49, 50, 57, 64, 51, 63, 8}},
              {"pmsf", {1, 2, 3, 17, 18, 19, 32, 33, 34, 51, 8}},
              {"psm", {1, 2, 17, 18, 19, 45, 46, 8}},
              {"jic", {1, 2, 3, 17, 18, 19, 27, 28, 26, 30, 35, 8}}};
    DEVICE narrow;  // 1-byte user code, 64-bit option register written as OPTIONS
    narrow.name = "SYNRT8";
    narrow.die = 3961;
    narrow.jtag_bytes = 1;
    narrow.option_bits = 64;
    narrow.tags = {{"sof", {1, 2, 17, 44, 19, 8}}, {"pof", {1, 2, 3, 17, 18, 19, 8}}};
    // Serves as the flash behind the JIC. Its 64 bits match the 64-bit secondary image that
    // add_flash_image builds and the 64 that it passes to the mapping parser.
    DEVICE flash;
    flash.name = "SYNRTFL";
    flash.die = 3962;
    flash.family = 10;
    flash.n_bits = 64;
    flash.tags = {{"sof", {1, 2, 17, 8}}};
    // Copies d first, so fields not set below keep the values of SYNRT. The tag lists are replaced
    // as a whole, which leaves this device with a SOF list only.
    DEVICE core = d;  // a list that names CORE_STRINGS
    core.name = "SYNRTC";
    core.die = 3963;
    core.tags = {{"sof", {1, 2, 17, 18, 19, 22, 8}}};
    DEVICE huge;  // 2^32 bits, carried by two CRAM_DATA packets
    huge.name = "SYNRTH";
    huge.die = 3964;
    huge.n_bits = 1;
    huge.field_flags = 0x1000;
    huge.option_bits = 32;
    // Tag 17 stands twice, one entry for each CRAM_DATA packet. Dropping one would leave the list
    // with a single packet for the 2^32-bit area.
    huge.tags = {{"sof", {1, 2, 17, 17, 18, 19, 8}}};
    DEVICE large;  // 3 MiB and 5 bytes in one CRAM_DATA packet
    large.name = "SYNRTM";
    large.die = 3965;
    // These values go with n_bytes in the large image test and must change together with it: 384 *
    // 65536 + 40 = 25165864 bits, which is 3145733 bytes, or 3 MiB and 5 bytes.
    large.n_rows = 384;
    large.n_bits = 40;
    large.tags = {{"sof", {1, 2, 17, 18, 19, 8}}};
    return {d, narrow, flash, core, huge, large};
}

// Sets the optional fields as well as the core ones, whatever kind will be written. A kind's list
// may carry only some of them, so an image read back need not equal this one outside the core
// fields.
std::unique_ptr<PGMIO_BITFIELD> make_image(const std::string& device) {
    const bool narrow = device == "SYNRT8";
    // The main area is 96 bits, or 12 bytes, on both devices. Only the option register width
    // differs, 64 bits for SYNRT8 and 16 otherwise, in step with option_bits in devices().
    auto image = std::make_unique<PGMIO_BITFIELD>("Programmer", 96, false, 0, false, 0, false, narrow ? 64 : 16, false);
    // Gives the 12 bytes the values 3, 10, 17 and so on up to 80. They all differ, so a swapped or
    // shifted byte shows up in the comparison.
    for (uint64_t i = 0; i < image->get_byte_size(); ++i)
        image->get_base_address()[i] = static_cast<unsigned char>(i * 7 + 3);
    // The 64-bit register is handed over as a buffer of 8 bytes, together with a shadow. The two
    // ranges, 0x10 to 0x17 and 0xE0 to 0xE7, do not overlap, so a mix-up of register and shadow
    // cannot pass.
    if (narrow) {
        unsigned char* reg = pgmio_bitfield_alloc(8);
        unsigned char* shadow = pgmio_bitfield_alloc(8);
        for (int i = 0; i < 8; ++i) {
            reg[i] = static_cast<unsigned char>(0x10 + i);
            shadow[i] = static_cast<unsigned char>(0xE0 + i);
        }
        image->set_option_reg_base_address(reg);
        image->set_option_reg_shadow_base_address(shadow);
        // The value has to fit the single user code byte of SYNRT8. A wider code could not come
        // back equal from a one-byte field.
        image->set_jtag_user_code(0xA5);
    } else {
        // The cast gives the argument the width of the 16-bit register. The full-size test passes
        // a uint32_t to its 32-bit register in the same way.
        image->set_option_reg(static_cast<uint16_t>(0x1234));
        image->set_jtag_user_code(0xCAFEF00Du);
    }
    image->set_comment("a comment");
    image->set_security(0x55AA);
    image->set_pof_id(5);
    image->set_prpof_id(9);
    image->set_prog_mode(static_cast<PGMIO_CONFIG_SCHEME>(7));
    image->set_unvm_available_bit_size(4096);
    image->set_icd_device_name("icd");
    image->set_icd_version("v2");
    // The four values after the leading 2 are found again by the trace test as the pairs 0x11 with
    // 0x22 and 0x33 with 0x44, so a change here has to be made there too.
    image->set_prpof_id_data({2, 0x11, 0x22, 0x33, 0x44});
    std::string clamp = "pinA,io,1,0;pinB,io,0,1;";
    image->set_clamp_vector(&clamp);
    char sld[] = {1, 2, 3};
    image->set_sld_tag_data(3, sld);
    char debug[] = {9, 8};
    image->set_debug_files_data(2, debug);
    // The size is passed in bits and the buffer allocated in bytes: 64 bits are 8 bytes. The trace
    // test expects this block to be reported as size=8 bytes.
    unsigned char* icb = pgmio_bitfield_alloc(8);
    icb[0] = 7;
    icb[1] = 0x10;
    image->set_icb_data(64, icb);
    // A size that is not a whole number of bytes: 12 bits need (12 + 7) / 8 = 2 bytes. The second
    // byte, 0x01, keeps its upper four bits clear, so no set bit lies in the unused part.
    unsigned char* cff = pgmio_bitfield_alloc(2);
    cff[0] = 0xAB;
    cff[1] = 0x01;
    image->set_cff_base_address(cff);
    image->set_cff_bit_size(12);
    unsigned char* eram = pgmio_bitfield_alloc(1);
    eram[0] = 0x3C;
    image->set_eram_data(8, eram);
    unsigned char* mcu = pgmio_bitfield_alloc(3);
    mcu[2] = 0x77;
    image->set_mcu_data(24, mcu);
    image->set_remote_update(true);
    image->set_pfl_flag(true);
    image->set_sfl_flag(true);
    image->set_first_sfl_instance_version(3);
    image->set_pr_regions_vertical_overlap(true);
    return image;
}

// Secondary flash image of the JIC: 64 bits with a loader text and scheme.
void add_flash_image(PGMIO_BITFIELD& image, const ZOD_AVOICE* flash) {
    // Neither sec nor mapping is freed here. The mapping is handed to sec and sec to the image
    // through raw pointer setters, so the caller keeps only the image.
    auto* sec = new PGMIO_SEC_BITFIELD(64, false);
    for (int i = 0; i < 8; ++i) sec->get_base_address()[i] = static_cast<unsigned char>(0x40 + i);
    sec->set_device_name(flash->get_name());
    sec->set_jic_scheme_tag_data(0x0300);
    // The record key is pcf_ followed by the flash name in lower case. at(0) throws if the list of
    // records is empty.
    const auto* records = flash->get_pcf_info()->get_pcf_file_info("pcf_synrtfl");
    auto* mapping = new PGMIO_FLASH_MAPPING(records->at(0));
    // A failed parse is recorded as a test failure but does not end the helper, so the mapping is
    // attached in either case.
    EXPECT_TRUE(mapping->try_parse_mapping_text("mPage_0 00000000 00000008;", flash->get_name(), true, 64));
    sec->set_flash_mapping(mapping);
    image.set_sec_bitfield(sec);
}

// Owns the side objects that travel in a file next to the image. The same type holds what a test
// writes and what read() returned; a null member means the object is absent.
struct EXTRAS {
    std::unique_ptr<PGMIO_SENSITIVITY_MAP> sensitivity;
    std::unique_ptr<PGMIO_PR_MASK> pr;
    std::unique_ptr<PGMIO_REGION_MASK> region;
};

// Builds one object of each sort for every kind. The writer is given all three, and the tests then
// check those that the kind at hand brings back.
EXTRAS make_extras() {
    EXTRAS e;
    e.sensitivity = std::make_unique<PGMIO_SENSITIVITY_MAP>(std::vector<uint8_t>{1, 0, 2}, "SYNRT");
    e.pr = std::make_unique<PGMIO_PR_MASK>("REGION_A");
    // The mask buffers made from this size have 12 bytes, one bit for each of the 96 bits of the
    // main area. Different fill patterns follow, so that zero runs and full data are both
    // exercised.
    std::vector<uint8_t> sparse(12, 0);
    sparse[3] = 0x81;
    // The setters take raw pointers, so each one gets a vector of its own from new. No buffer is
    // passed to two setters.
    e.pr->set_mask_buffer(new std::vector<uint8_t>(sparse));                               // sparse
    e.pr->set_freeze_high_buffer(new std::vector<uint8_t>(12, 0x5A));                      // dense
    e.pr->set_ram_powerdown_high_buffer(new std::vector<uint8_t>(12, 0));                  // empty
    e.pr->set_freeze_ram_high_buffer(new std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    e.pr->set_initialized_block_ram(new std::vector<uint8_t>(12, 1));
    // Only the last of the 8 bytes is set, so a buffer cut short or stripped of its end would not
    // compare equal in the MSF case.
    e.pr->set_eram_mask_buffer(new std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 9});
    e.pr->set_lutram_high_buffer(new std::vector<uint8_t>(12, 2));
    e.pr->set_lutram_prev_high_buffer(new std::vector<uint8_t>(12, 3));
    e.pr->set_bidir_high_buffer(new std::vector<uint8_t>(12, 4));
    e.pr->set_bidir_low_buffer(new std::vector<uint8_t>(12, 5));
    // This buffer is 24 bytes long and its one set byte, at index 20, lies past the 12 bytes of
    // the main area. Cutting it to the size of the image would lose that byte.
    std::vector<uint8_t> core(24, 0);
    core[20] = 0xFF;
    e.region = std::make_unique<PGMIO_REGION_MASK>("REGION_B", new std::vector<uint8_t>(core),
                                                   new std::vector<uint8_t>{7, 7, 7, 7});
    return e;
}

// Turns a pointer and a length into a comparable value. A null pointer gives an empty vector
// whatever n is, so an absent buffer equals a zero-length one but differs from a buffer that holds
// bytes.
std::vector<uint8_t> bytes_or_empty(const unsigned char* p, uint64_t n) {
    return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>{};
}

// The main area, option register and user code, which every kind carries.
void expect_same_core(const PGMIO_BITFIELD& a, const PGMIO_BITFIELD& b) {
    EXPECT_EQ(a.get_qword_bit_size(), b.get_qword_bit_size());
    // Copies both areas in full before comparing. At 2^32 bits each copy would take 512 MiB; the
    // full-size test does not come through here and probes single bytes instead.
    EXPECT_EQ(bytes_or_empty(a.get_base_address(), a.get_byte_size()),
              bytes_or_empty(b.get_base_address(), b.get_byte_size()));
    EXPECT_EQ(a.get_option_reg_bit_size(), b.get_option_reg_bit_size());
    EXPECT_EQ(a.get_option_reg(), b.get_option_reg());
    // Rounds the register size up to whole bytes: 16 bits give 2 and 64 bits give 8. The same
    // count serves the register and its shadow.
    const uint64_t reg_bytes = (a.get_option_reg_bit_size() + 7) / 8;
    EXPECT_EQ(bytes_or_empty(a.get_option_reg_base_address(), reg_bytes),
              bytes_or_empty(b.get_option_reg_base_address(), reg_bytes));
    EXPECT_EQ(bytes_or_empty(a.get_option_reg_shadow_base_address(), reg_bytes),
              bytes_or_empty(b.get_option_reg_shadow_base_address(), reg_bytes));
    EXPECT_EQ(a.get_jtag_user_code(), b.get_jtag_user_code());
}

// Every field a file carries, compared between two images.
void expect_same_image(const PGMIO_BITFIELD& a, const PGMIO_BITFIELD& b) {
    expect_same_core(a, b);
    EXPECT_EQ(a.get_comment(), b.get_comment());
    EXPECT_EQ(a.get_security(), b.get_security());
    EXPECT_EQ(a.get_pof_id(), b.get_pof_id());
    EXPECT_EQ(a.get_prpof_id(), b.get_prpof_id());
    EXPECT_EQ(a.get_prog_mode(), b.get_prog_mode());
    EXPECT_EQ(a.get_unvm_available_bit_size(), b.get_unvm_available_bit_size());
    EXPECT_EQ(a.get_icd_device_name(), b.get_icd_device_name());
    EXPECT_EQ(a.get_icd_version(), b.get_icd_version());
    EXPECT_EQ(a.get_prpof_id_data(), b.get_prpof_id_data());
    EXPECT_EQ(a.get_clamp_vector(), b.get_clamp_vector());
    // The tag data is held as char while the helper takes unsigned char, hence the casts. The size
    // is part of the comparison, since vectors of different length are unequal.
    EXPECT_EQ(bytes_or_empty(reinterpret_cast<const unsigned char*>(a.get_sld_tag_ptr()), a.get_sld_tag_size()),
              bytes_or_empty(reinterpret_cast<const unsigned char*>(b.get_sld_tag_ptr()), b.get_sld_tag_size()));
    EXPECT_EQ(bytes_or_empty(reinterpret_cast<const unsigned char*>(a.get_debug_files_ptr()),
                             a.get_debug_files_size()),
              bytes_or_empty(reinterpret_cast<const unsigned char*>(b.get_debug_files_ptr()),
                             b.get_debug_files_size()));
    EXPECT_EQ(a.get_icb_data_bit_size(), b.get_icb_data_bit_size());
    // Divides without rounding up, so the ICB size is taken as whole bytes: 64 bits give 8. The
    // CFF, ERAM and MCU areas below round up instead, as the 12-bit CFF area needs.
    EXPECT_EQ(bytes_or_empty(a.get_icb_data(), a.get_icb_data_bit_size() / 8),
              bytes_or_empty(b.get_icb_data(), b.get_icb_data_bit_size() / 8));
    EXPECT_EQ(a.get_cff_bit_size(), b.get_cff_bit_size());
    EXPECT_EQ(bytes_or_empty(a.get_cff_base_address(), (a.get_cff_bit_size() + 7) / 8),
              bytes_or_empty(b.get_cff_base_address(), (b.get_cff_bit_size() + 7) / 8));
    EXPECT_EQ(bytes_or_empty(a.get_eram_base_address(), (a.get_eram_bit_size() + 7) / 8),
              bytes_or_empty(b.get_eram_base_address(), (b.get_eram_bit_size() + 7) / 8));
    EXPECT_EQ(bytes_or_empty(a.get_mcu_base_address(), (a.get_mcu_bit_size() + 7) / 8),
              bytes_or_empty(b.get_mcu_base_address(), (b.get_mcu_bit_size() + 7) / 8));
    EXPECT_EQ(a.is_remote_update(), b.is_remote_update());
    EXPECT_EQ(a.is_local_update(), b.is_local_update());
    EXPECT_EQ(a.get_pfl_flag(), b.get_pfl_flag());
    EXPECT_EQ(a.get_sfl_flag(), b.get_sfl_flag());
    EXPECT_EQ(a.get_first_sfl_instance_version(), b.get_first_sfl_instance_version());
    EXPECT_EQ(a.get_pr_regions_vertical_overlap(), b.get_pr_regions_vertical_overlap());
    // Has to be an ASSERT: it leaves this function when only one image has a flash image. Past it,
    // a non-null sa means that sb can be dereferenced as well.
    ASSERT_EQ(a.get_sec_bitfield() != nullptr, b.get_sec_bitfield() != nullptr);
    if (const PGMIO_SEC_BITFIELD* sa = a.get_sec_bitfield()) {
        const PGMIO_SEC_BITFIELD* sb = b.get_sec_bitfield();
        EXPECT_EQ(sa->get_device_name(), sb->get_device_name());
        EXPECT_EQ(bytes_or_empty(sa->get_base_address(), sa->get_byte_size()),
                  bytes_or_empty(sb->get_base_address(), sb->get_byte_size()));
        EXPECT_EQ(sa->get_jic_scheme_tag_data(), sb->get_jic_scheme_tag_data());
        // Both mappings are rendered to text with the same family value and the texts compared, so
        // they are equal by content although they are separate objects.
        std::string ta, tb;
        sa->get_flash_mapping()->get_mapping_text(ta, DEV_FAMILY_ENUM(12));
        sb->get_flash_mapping()->get_mapping_text(tb, DEV_FAMILY_ENUM(12));
        EXPECT_EQ(ta, tb);
    }
}

// Gives each test its own device root, temporary directory and message recorder. write() and
// read() each create a new PGMIO_POFIO, so nothing passes from one to the other except the file on
// disk.
class PofRoundTripTest : public test_support::SettingsFixture {
protected:
    // The device index is unloaded through a static call, before the base class tears down and
    // before m_root is destroyed with the fixture. The next test can then load from its own root.
    void TearDown() override {
        ZOD_AVOICE_INDEX::unload();
        SettingsFixture::TearDown();
    }

    // Owns everything one read returned, so the objects stay alive as long as the test keeps this
    // value.
    struct READ_BACK {
        std::unique_ptr<PGMIO_BITFIELD> image;
        EXTRAS extras;
    };

    // Writes name below m_dir and returns the writer's result, so a test can also expect a
    // refusal. Ownership stays with the caller, since only raw pointers are passed on; a null
    // extras passes null for all three side objects.
    bool write(const std::string& device, const std::string& kind, const std::string& name, PGMIO_BITFIELD* image,
               const EXTRAS* extras, bool compress) {
        PGMIO_POFIO pofio(m_root.device(device), kind);
        return pofio.write_file(FIO_PATH((m_dir / name).string()), image, device,
                                extras ? extras->sensitivity.get() : nullptr, extras ? extras->pr.get() : nullptr,
                                extras ? extras->region.get() : nullptr, nullptr, 0, false, compress, 0x21);
    }
    // Reads name from m_dir with outputs that start as null. A failed read is recorded but does
    // not stop the test, so callers assert that the image is not null before they use it.
    READ_BACK read(const std::string& device, const std::string& kind, const std::string& name) {
        PGMIO_POFIO pofio(m_root.device(device), kind);
        PGMIO_BITFIELD* image = nullptr;
        PGMIO_SENSITIVITY_MAP* sensitivity = nullptr;
        PGMIO_PR_MASK* pr = nullptr;
        PGMIO_REGION_MASK* region = nullptr;
        EXPECT_TRUE(pofio.read_file(FIO_PATH((m_dir / name).string()), &image, &sensitivity, &pr, &region));
        // Takes ownership of the raw outputs straight away, which frees them even if the caller
        // leaves early through an ASSERT.
        READ_BACK r;
        r.image.reset(image);
        r.extras.sensitivity.reset(sensitivity);
        r.extras.pr.reset(pr);
        r.extras.region.reset(region);
        return r;
    }

    ROOT m_root{devices()};
    TempDir m_dir;
    MSG_RECORDER m_recorder;
};

}  // namespace

// Runs 8 cases twice, plain and compressed. Each pass goes from the source image to the file
// first, to the image back, to the file second and to the image again, so both the images and the
// files can be compared.
TEST_F(PofRoundTripTest, EveryKindPlainAndCompressedReadsBackAndWritesTheSameBytes) {
    struct CASE {
        const char* device;
        const char* kind;
    };
    // Covers all six kinds on SYNRT and the two kinds that SYNRT8 has lists for. Any new pair
    // needs a matching entry in devices().
    const CASE cases[] = {{"SYNRT", "sof"},  {"SYNRT", "pof"}, {"SYNRT", "msf"},  {"SYNRT", "pmsf"},
                          {"SYNRT", "psm"},  {"SYNRT", "jic"}, {"SYNRT8", "sof"}, {"SYNRT8", "pof"}};
    for (const CASE& c : cases) {
        for (bool compress : {false, true}) {
            SCOPED_TRACE(std::string(c.device) + " " + c.kind + (compress ? " compressed" : " plain"));
            // Empties the recorder so that the check for no messages further down speaks for this
            // pass alone.
            m_recorder.clear();
            auto image = make_image(c.device);
            if (std::string(c.kind) == "jic") add_flash_image(*image, m_root.device("SYNRTFL"));
            const EXTRAS extras = make_extras();
            // The names depend on the kind only, so later passes write over the files of earlier
            // ones. This works because each pass writes a file before it reads it.
            const std::string first = std::string("first.") + c.kind;
            const std::string second = std::string("second.") + c.kind;
            const std::string plain = std::string("plain.") + c.kind;
            ASSERT_TRUE(write(c.device, c.kind, first, image.get(), &extras, compress));
            READ_BACK back = read(c.device, c.kind, first);
            ASSERT_NE(back.image, nullptr);
            // Only the core is compared with the source, because the source also holds fields that
            // the list of this kind may leave out.
            expect_same_core(*image, *back.image);
            ASSERT_TRUE(write(c.device, c.kind, second, back.image.get(), &back.extras, compress));
            READ_BACK again = read(c.device, c.kind, second);
            ASSERT_NE(again.image, nullptr);
            // Both images came through the same kind of file, so here each field must match,
            // including those that the kind left out and that were never read.
            expect_same_image(*back.image, *again.image);
            EXPECT_TRUE(m_recorder.records().empty());

            if (!compress) {
                // first was written from the source and second from what was read. Equal bytes
                // show that reading lost nothing that the writer puts into this kind of file.
                EXPECT_EQ(read_bytes(m_dir / first), read_bytes(m_dir / second));
            } else {
                // gzip -dc of each compressed file is the plain file.
                ASSERT_TRUE(write(c.device, c.kind, plain, image.get(), &extras, false));
                // Both compressed files are held against one plain file made from the source. That
                // covers the rewritten file too, without comparing the compressed bytes of the two
                // directly.
                for (const std::string& name : {first, second}) {
                    const std::string out = (m_dir / (name + ".out")).string();
                    const std::string cmd = "gzip -dc < '" + (m_dir / name).string() + "' > '" + out + "'";
                    // Needs gzip and a shell on the machine. A result other than 0 ends the test
                    // before the output is compared.
                    ASSERT_EQ(std::system(cmd.c_str()), 0);
                    EXPECT_EQ(read_bytes(out), read_bytes(m_dir / plain)) << name;
                }
            }

            const std::string kind = c.kind;
            if (kind == "sof" && std::string(c.device) == "SYNRT") {
                ASSERT_NE(back.extras.sensitivity, nullptr);
                // get_region_mask_copy returns a new vector by pointer, so the unique_ptr has to
                // take it over. The expected bytes are those set in make_extras.
                std::unique_ptr<std::vector<uint8_t>> bytes(back.extras.sensitivity->get_data()->get_region_mask_copy(0));
                EXPECT_EQ(*bytes, (std::vector<uint8_t>{1, 0, 2}));
            }
            if (kind == "msf" || kind == "pmsf") {
                ASSERT_NE(back.extras.pr, nullptr);
                EXPECT_EQ(back.extras.pr->get_name(), "REGION_A");
                EXPECT_EQ(*back.extras.pr->get_mask_buffer_ptr(), *extras.pr->get_mask_buffer_ptr());
                EXPECT_EQ(*back.extras.pr->get_freeze_high_buffer_ptr(), *extras.pr->get_freeze_high_buffer_ptr());
            }
            // The block above has already asserted that the PR mask exists, as it also runs for
            // msf. The ERAM and bidir buffers are checked for this kind only, not for pmsf.
            if (kind == "msf") {
                EXPECT_EQ(*back.extras.pr->get_eram_mask_buffer_ptr(), *extras.pr->get_eram_mask_buffer_ptr());
                EXPECT_EQ(*back.extras.pr->get_bidir_low_buffer_ptr(), *extras.pr->get_bidir_low_buffer_ptr());
            }
            if (kind == "psm") {
                ASSERT_NE(back.extras.region, nullptr);
                EXPECT_EQ(back.extras.region->get_name(), "REGION_B");
                EXPECT_EQ(*back.extras.region->get_core_buffer_ptr(), *extras.region->get_core_buffer_ptr());
                EXPECT_EQ(*back.extras.region->get_cff_buffer_ptr(), *extras.region->get_cff_buffer_ptr());
            }
        }
    }
}

TEST_F(PofRoundTripTest, MaskedFileWithoutEramMaskReadsBack) {
    // The writer leaves PR_ERAM_MASK out when the PR mask has no ERAM mask;
    // the reader must still take the file.
    auto image = make_image("SYNRT");
    // Not const, unlike in the test above, since the ERAM mask is taken out of it before the
    // write.
    EXTRAS extras = make_extras();
    extras.pr->set_eram_mask_buffer(nullptr);
    ASSERT_TRUE(write("SYNRT", "msf", "no_eram.msf", image.get(), &extras, false));
    READ_BACK back = read("SYNRT", "msf", "no_eram.msf");
    ASSERT_NE(back.image, nullptr);
    ASSERT_NE(back.extras.pr, nullptr);
    // The missing packet must come back as a null pointer and not as an empty or zeroed buffer,
    // while the main mask still reads back in full.
    EXPECT_EQ(back.extras.pr->get_eram_mask_buffer_ptr(), nullptr);
    EXPECT_EQ(*back.extras.pr->get_mask_buffer_ptr(), *extras.pr->get_mask_buffer_ptr());
    EXPECT_TRUE(m_recorder.records().empty());
}

TEST_F(PofRoundTripTest, CoreListLosesItsTrailingSeparatorOnce) {
    auto image = make_image("SYNRT");
    // Two names with a separator after each. Only the final one may go: core_a;core_b; becomes
    // core_a;core_b, and the one between the names stays.
    image->set_core_list("core_a;core_b;");
    // Calls the writer and reader directly, with one PGMIO_POFIO for both. The image comes from
    // make_image under the name SYNRT, which differs from other names only for SYNRT8.
    PGMIO_POFIO pofio(m_root.device("SYNRTC"), "sof");
    ASSERT_TRUE(pofio.write_file(FIO_PATH((m_dir / "c.sof").string()), image.get(), "SYNRTC", nullptr, nullptr,
                                 nullptr, nullptr, 0, false, false, 0));
    PGMIO_BITFIELD* read = nullptr;
    // Passes null for the three outputs it does not want, so the reader has to cope with a caller
    // that asks for the image alone.
    ASSERT_TRUE(pofio.read_file(FIO_PATH((m_dir / "c.sof").string()), &read, nullptr, nullptr, nullptr));
    std::unique_ptr<PGMIO_BITFIELD> owned(read);
    EXPECT_EQ(read->get_core_list(), "core_a;core_b");
}

TEST_F(PofRoundTripTest, FullSizeImageTravelsInTwoCramPackets) {
    // The shift is done in 64 bits because 2^32 does not fit in 32. Divided by 8 it gives
    // 0x20000000 bytes, and split is half of that, 0x10000000.
    constexpr uint64_t bits = uint64_t{1} << 32;
    constexpr uint64_t split = 0x10000000;
    auto image = std::make_unique<PGMIO_BITFIELD>("Programmer", bits, false, 0, false, 0, false, 32, false);
    ASSERT_EQ(image->get_byte_size(), 2 * split);
    unsigned char* p = image->get_base_address();
    // Marks the first and last byte of each half with different values. A half that is lost,
    // swapped or moved by one byte then fails at least one of the checks below.
    p[0] = 0x11;
    p[split - 1] = 0x22;
    p[split] = 0x33;
    p[2 * split - 1] = 0x44;
    image->set_option_reg(static_cast<uint32_t>(0x89ABCDEFu));
    ASSERT_TRUE(write("SYNRTH", "sof", "huge.sof", image.get(), nullptr, false));
    // Releases the 512 MiB source before the file is read, so that the two images are not held at
    // the same time.
    image.reset();
    READ_BACK back = read("SYNRTH", "sof", "huge.sof");
    ASSERT_NE(back.image, nullptr);
    // The size has to be right before the test indexes up to the last byte, hence an ASSERT.
    ASSERT_EQ(back.image->get_qword_bit_size(), bits);
    const unsigned char* q = back.image->get_base_address();
    EXPECT_EQ(q[0], 0x11);
    EXPECT_EQ(q[split - 1], 0x22);
    EXPECT_EQ(q[split], 0x33);
    EXPECT_EQ(q[2 * split - 1], 0x44);
    // Index 0x08000000 lies in the middle of the first half and was never set above, so it must
    // still be zero after the trip.
    EXPECT_EQ(q[split / 2], 0);
    EXPECT_EQ(back.image->get_option_reg(), 0x89ABCDEFu);
}

TEST_F(PofRoundTripTest, LargeImageIsAPrivateCopyOfTheFileAndItsBytesAreChecked) {
    // A main area of a few MiB that ends inside a page, with packets after
    // it: from a plain file it is served from the file's pages, from a
    // compressed one it is read into memory; both read back equal.
    constexpr uint64_t n_bytes = (uint64_t{3} << 20) + 5;
    // Builds an image whose content depends on salt. Two different salts differ in every byte,
    // since the salt is XORed into each one.
    auto make = [](uint8_t salt) {
        auto image = std::make_unique<PGMIO_BITFIELD>("Programmer", n_bytes * 8, false, 0, false, 0, false, 16, false);
        unsigned char* p = image->get_base_address();
        // i * 131 alone repeats every 256 bytes, so each 4096-byte block would look the same. The
        // term i >> 12 changes with the block: with salt 0, byte 0 is 0 and byte 4096 is 1.
        for (uint64_t i = 0; i < n_bytes; ++i) p[i] = static_cast<unsigned char>((i * 131) ^ (i >> 12) ^ salt);
        image->set_option_reg(static_cast<uint16_t>(0x1234));
        image->set_jtag_user_code(0xCAFEF00Du);
        return image;
    };
    const auto image = make(0);
    const auto other = make(0x5A);
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "compressed" : "plain");
        ASSERT_TRUE(write("SYNRTM", "sof", "big.sof", image.get(), nullptr, compress));
        READ_BACK back = read("SYNRTM", "sof", "big.sof");
        ASSERT_NE(back.image, nullptr);
        expect_same_core(*image, *back.image);
        // A write to the image read changes the process's copy, not the file.
        back.image->get_base_address()[0] ^= 0xFF;
        // The change touches both ends of the area, the last byte being in the page that the area
        // fills only in part. back stays alive while the file is read again.
        back.image->get_base_address()[n_bytes - 1] ^= 0xFF;
        READ_BACK again = read("SYNRTM", "sof", "big.sof");
        ASSERT_NE(again.image, nullptr);
        expect_same_core(*image, *again.image);
        // A file written over it (a new file renamed into its place) leaves
        // the image read before as it was.
        ASSERT_TRUE(write("SYNRTM", "sof", "big.sof", other.get(), nullptr, compress));
        expect_same_core(*image, *again.image);
        // again must still hold the old content while a fresh read of the same path gives the new
        // one. As image and other differ in every byte, a mix of the two cannot pass.
        READ_BACK third = read("SYNRTM", "sof", "big.sof");
        ASSERT_NE(third.image, nullptr);
        expect_same_core(*other, *third.image);
    }
    // One byte changed inside the main area of the plain file fails the
    // file's CRC.
    ASSERT_TRUE(write("SYNRTM", "sof", "big.sof", image.get(), nullptr, false));
    const std::string path = (m_dir / "big.sof").string();
    std::vector<uint8_t> bytes = read_bytes(path);
    // A plain file is longer than the main area it holds. That area makes up nearly the whole
    // file, so the middle byte changed next falls inside it.
    ASSERT_GT(bytes.size(), n_bytes);
    // XOR with 1 changes the byte whatever its value was, which a fixed value would not ensure.
    bytes[bytes.size() / 2] ^= 0x01;
    test_support::write_bytes(path, bytes);
    m_recorder.clear();
    // Uses the reader directly because the read() helper records a test failure when a file is
    // refused, and here the refusal is wanted.
    PGMIO_POFIO pofio(m_root.device("SYNRTM"), "sof");
    PGMIO_BITFIELD* read_image = nullptr;
    EXPECT_FALSE(pofio.read_file(FIO_PATH(path), &read_image, nullptr, nullptr, nullptr));
    // On failure the output stays null, so a caller has nothing to free. The single posted message
    // is compared as a whole, with severity, number and text.
    EXPECT_EQ(read_image, nullptr);
    const POSTED corrupted{MSG_SEVERITY::ERROR, 210026, "File " + path + " is corrupted"};
    EXPECT_EQ(posted(m_recorder), std::vector<POSTED>{corrupted});
}

TEST_F(PofRoundTripTest, ReadFilesLackingPartsWriteBackEqualOrAreRefused) {
    // Files the reader accepts without parts that the kind's list names.
    // Those the reader lets a file leave out are left out again, and the
    // file reads back equal; a JIC whose flash image or loader type did not
    // survive the read is refused with its kind, path and the missing part.
    auto option_register = [] { return PACKET{pgmio_pof::tag_id(TAG::OPTION_REGISTER), {0x34, 0x12}}; };
    // Builds the payload with the text after its header. The length is given in bits: the 26
    // characters of the mapping text used below make 8 * 26 = 208.
    auto flash_options = [](const std::string& text) {
        PACKET p{pgmio_pof::tag_id(TAG::FLASH_OPTIONS), {}};
        put32(p.payload, 0);
        put16(p.payload, 0);
        put32(p.payload, static_cast<uint32_t>(8 * text.size()));
        put16(p.payload, 1);
        p.payload.insert(p.payload.end(), text.begin(), text.end());
        return p;
    };
    std::vector<uint8_t> cram(12);
    for (std::size_t i = 0; i < cram.size(); ++i) cram[i] = static_cast<uint8_t>(i * 5 + 1);
    // The packets that all cases share. Each case adds its own after these, so the cases differ
    // only in their tails.
    const std::vector<PACKET> head = {text_packet(TAG::CREATOR_ID, "maker"), text_packet(TAG::DEVICE_NAME, "SYNRT"),
                                      area_packet(TAG::CRAM_DATA, 96, cram), option_register(),
                                      jtag_packet(32, 0x0BADCAFE)};
    // Works on a copy, so head stays as it is for the next case.
    auto with = [&](std::vector<PACKET> tail) {
        std::vector<PACKET> all = head;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    const std::vector<uint8_t> flash_bytes = {1, 2, 3, 4, 5, 6, 7, 8};
    const PACKET flash_name = text_packet(TAG::FLASH_DEVICE_NAME, "SYNRTFL");
    const PACKET flash_data = area_packet(TAG::FLASH_LOGICAL_ADDR_DATA, 64, flash_bytes);
    struct CASE {
        const char* name;
        const char* kind;
        std::vector<PACKET> packets;
        const char* refused_for;  // null: written back and read equal
    };
    const CASE cases[] = {
        {"POF without ERAM_DATA and MCU_DATA", "pof",
         with({area_packet(TAG::CFF_DATA, 12, {0xAB, 0x01})}), nullptr},
        {"masked file without PR_FREEZE_HIGH", "msf",
         with({mask_packet(TAG::PR_MASK, "R", 96, std::vector<uint8_t>(12, 0x0F))}), nullptr},
        {"JIC without FLASH_OPTIONS", "jic", with({flash_name, flash_data, value_packet(TAG::JIC_SCHEME, 0x0300)}),
         "flash image for FLASH_DEVICE_NAME"},
        {"JIC whose scheme byte is 2", "jic",
         with({flash_name, flash_data, flash_options("mPage_0 00000000 00000008;"),
               value_packet(TAG::JIC_SCHEME, 0x0302)}),
         "flash loader type for JIC_SCHEME"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string kind = c.kind;
        // Chooses the header from the kind. Anything other than pof and jic is taken as MSF, which
        // is right for the three kinds in the table; a new kind needs its own branch.
        std::vector<uint8_t> file = build_file(kind == "pof" ? "POF" : kind == "jic" ? "JIC" : "MSF",
                                               kind == "pof" ? 1 : 0, c.packets);
        test_support::write_bytes(m_dir / ("in." + kind), file);
        // The read has to succeed even in the cases that are refused later, because the refusal is
        // expected from the writer.
        READ_BACK first = read("SYNRT", kind, "in." + kind);
        ASSERT_NE(first.image, nullptr);
        // Drops whatever the first read posted, so the messages checked below come from the write
        // and, where it succeeds, the second read.
        m_recorder.clear();
        const bool written = write("SYNRT", kind, "again." + kind, first.image.get(), &first.extras, false);
        if (c.refused_for != nullptr) {
            EXPECT_FALSE(written);
            const auto messages = posted(m_recorder);
            // Must stop the case on failure, since messages[0] is used right after it.
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].id, 20398u);
            std::string upper_kind = kind;
            // Shifts a lower-case letter to upper case, so jic becomes JIC. It holds only for the
            // letters a to z, which is all these kinds contain.
            for (char& ch : upper_kind) ch = static_cast<char>(ch - 'a' + 'A');
            EXPECT_NE(messages[0].text.find("Failed to create " + upper_kind + " file " +
                                            (m_dir / ("again." + kind)).string() + ". "),
                      std::string::npos)
                << messages[0].text;
            EXPECT_NE(messages[0].text.find(c.refused_for), std::string::npos) << messages[0].text;
            // A refused write must not leave a file behind under the target name.
            EXPECT_FALSE(std::filesystem::exists(m_dir / ("again." + kind)));
            continue;
        }
        ASSERT_TRUE(written);
        READ_BACK second = read("SYNRT", kind, "again." + kind);
        ASSERT_NE(second.image, nullptr);
        expect_same_image(*first.image, *second.image);
        ASSERT_EQ(first.extras.pr != nullptr, second.extras.pr != nullptr);
        if (first.extras.pr) {
            EXPECT_EQ(*second.extras.pr->get_mask_buffer_ptr(), *first.extras.pr->get_mask_buffer_ptr());
            // A packet missing from the input has to stay missing after the rewrite and must not
            // turn into a zeroed buffer.
            EXPECT_FALSE(second.extras.pr->has_freeze_high_buffer());
        }
        EXPECT_TRUE(m_recorder.records().empty());
    }
}

// The reader and the writer trace the values they handle through the
// programming-file trace texts.
TEST_F(PofRoundTripTest, ReaderAndWriterTraceThroughTheTraceTexts) {
    auto image = make_image("SYNRT");
    // Tracing is switched on for this one write and read, then set back to 0 before the results
    // are examined.
    msg_set_debug_level("PGMIO", static_cast<MSG_D_LEVEL>(2));
    ASSERT_TRUE(write("SYNRT", "sof", "traced.sof", image.get(), nullptr, false));
    READ_BACK back = read("SYNRT", "sof", "traced.sof");
    msg_set_debug_level("PGMIO", static_cast<MSG_D_LEVEL>(0));
    ASSERT_NE(back.image, nullptr);
    std::vector<std::string> texts;
    for (const MSG_DEBUG_RECORD& r : m_recorder.debug_records()) texts.push_back(r.text);
    // The expected values come from make_image: PRPOF ID 9, program mode 7, 4096 bits and an ICB
    // of 64 bits, which is 8 bytes. The two ID pairs must appear in both spellings, with and
    // without spaces round the colon.
    for (const std::string& expected : {
             std::string("Reading PRPOF ID TAG and store it to bitfield...PRPOF ID is 0x9"),
             std::string("Reading PROG_MODE TAG and store it to bitfield...PROG_MODE is 7"),
             std::string("Reading UNVM_AVAILABLE_SIZE TAG and store it to bitfield...4096"),
             std::string("Reading PGMIO_PTAG_ICB_INFO TAG and store it to bitfield...size=8 bytes"),
             std::string("    0x11 : 0x22"),
             std::string("    0x33 : 0x44"),
             std::string("    0x11:0x22"),
             std::string("    0x33:0x44"),
         })
        EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end()) << expected;
}

}  // namespace pof_roundtrip_test
