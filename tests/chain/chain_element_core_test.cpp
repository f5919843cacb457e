// Chain element data model: defaults of a new element, flag groups, the
// accessors with logic, the named-value lookups, ownership on destruction,
// and the small classes the element holds (bit vectors, the list template,
// the programming-control info, flash children).
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "basekit/keymem.h"
#include "chain/chain_element_fixture.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_fbgen_bit_access_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_list_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "support/test_support.h"

namespace chain_element_core_test {

using chain_element_fixture::device;
using chain_element_fixture::ELEMENT_TEST;
using chain_element_fixture::make_image;
using test_support::internal_error;

namespace {

// Getter and setter of one 1-bit or single flag, with its default.
struct FLAG {
    const char* name;
    std::function<bool(const PGM_CHAIN_ELEMENT&)> get;
    std::function<void(PGM_CHAIN_ELEMENT&, bool)> set;
    bool default_value;
};

#define FLAG_ROW(getter, setter, def)                                                 \
    FLAG {                                                                            \
        #getter, [](const PGM_CHAIN_ELEMENT& e) { return e.getter(); },               \
            [](PGM_CHAIN_ELEMENT& e, bool b) { e.setter(b); }, def                    \
    }

// The flags with a plain setter, by group (the bit-field groups share
// storage, so a setter that spilt into a neighbour would show here).
std::vector<std::vector<FLAG>> flag_groups() {
    return {
        {FLAG_ROW(get_initiate_config, set_initiate_config, false),
         FLAG_ROW(get_back_ground_prog, set_back_ground_prog, false),
         FLAG_ROW(get_hps_data_encryption, set_hps_data_encryption, false),
         FLAG_ROW(get_add_header_to_hps_data, set_add_header_to_hps_data, false),
         FLAG_ROW(get_hcrypt_lockto, set_hcrypt_lockto, false),
         FLAG_ROW(get_gen_hcrypt_lockto, set_gen_hcrypt_lockto, false),
         FLAG_ROW(generate_key_prog_file, set_generate_key_prog_file, false),
         FLAG_ROW(use_config_io, set_use_config_io_instruction, false)},
        {FLAG_ROW(is_es_device, set_es_device, false), FLAG_ROW(is_es_pof, set_es_pof, true),
         FLAG_ROW(allow_confdone_ignore, set_allow_confdone_ignore, true),
         FLAG_ROW(get_sfl_ip_present, set_sfl_ip_present, false), FLAG_ROW(has_sfl_child, set_has_sfl_child, false),
         FLAG_ROW(get_pfl_ip_present, set_pfl_ip_present, false),
         FLAG_ROW(get_qpfl_ip_present, set_qpfl_ip_present, false),
         FLAG_ROW(get_npfl_ip_present, set_npfl_ip_present, false)},
        {FLAG_ROW(get_pr_ip_present, set_pr_ip_present, false),
         FLAG_ROW(get_pfl_use_crc_check, set_pfl_use_crc_check, false),
         FLAG_ROW(has_pfl_child, set_has_pfl_child, false), FLAG_ROW(has_qpfl_child, set_has_qpfl_child, false),
         FLAG_ROW(has_npfl_child, set_has_npfl_child, false), FLAG_ROW(has_ufp_child, set_has_ufp_child, false)},
        {FLAG_ROW(get_configure_volatile_security_key, set_configure_volatile_security_key, true),
         FLAG_ROW(get_use_unified_engine, set_use_unified_engine, false),
         FLAG_ROW(get_seu_recovery_enabled_flag, set_seu_recovery_enabled_flag, false),
         FLAG_ROW(get_use_gfpdb, set_use_gfpdb, false)},
        {FLAG_ROW(get_auto_search_file, set_auto_search_file, false),
         FLAG_ROW(get_skip_eram_if_necessary, set_skip_eram_if_necessary, true),
         FLAG_ROW(get_external_encrption, set_external_encryption, false),
         FLAG_ROW(get_prevent_bitstream_recreation, set_prevent_bitstream_recreation, false),
         FLAG_ROW(get_rsu_boot, set_rsu_boot, false),
         FLAG_ROW(get_finalize_encryption_later, set_finalize_encryption_later, false),
         FLAG_ROW(is_service_root_key, set_service_root_key, false),
         FLAG_ROW(is_sdos_test_mode, set_sdos_test_mode, false),
         FLAG_ROW(is_read_device_info, set_read_device_info, false),
         FLAG_ROW(is_program_pr_pubkey, set_program_pr_pubkey, false),
         FLAG_ROW(is_enable_late_prov, set_enable_late_prov, false),
         FLAG_ROW(is_flash_full_erase, set_flash_full_erase, false),
         FLAG_ROW(is_alias_l1_enabled, set_alias_l1_enabled, false),
         FLAG_ROW(get_ext_spi_clk, set_ext_spi_clk, false), FLAG_ROW(is_run_attestation, set_run_attestation, false),
         FLAG_ROW(get_puf_exam_from_flash, set_puf_exam_from_flash, false),
         FLAG_ROW(is_use_chip_select, set_use_chip_select, false)},
    };
}

class ChainElementCore : public ELEMENT_TEST {};

}  // namespace

TEST_F(ChainElementCore, NewElementHoldsTheDefaultsWithAndWithoutDevice) {
    const ZOD_AVOICE* gorran = device("GORRAN1KD1");
    ASSERT_NE(gorran, nullptr);
    struct ROW {
        const ZOD_AVOICE* device;
        std::string display_name;
    };
    for (const ROW& row : {ROW{gorran, "GORRAN1KD1"}, ROW{nullptr, ""}}) {
        SCOPED_TRACE(row.display_name);
        PGM_CHAIN_ELEMENT e(row.device);
        EXPECT_EQ(e.get_device(), row.device);
        EXPECT_EQ(e.get_user_display_name(), row.display_name);
        EXPECT_EQ(e.get_fuse_info()->get_device(), row.device);  // bound only with a device

        for (const auto& group : flag_groups())
            for (const FLAG& flag : group) EXPECT_EQ(flag.get(e), flag.default_value) << flag.name;
        EXPECT_FALSE(e.get_cvp_pcie_enabled_flag());
        EXPECT_FALSE(e.is_good_marrowick());

        EXPECT_EQ(e.get_bitstream_mode(), 25);
        EXPECT_EQ(e.get_bv_list_crc_value(), 0xFFFFFFFFu);
        EXPECT_EQ(e.get_smh_type(), -1);
        EXPECT_EQ(e.get_bv_list(0), nullptr);
        EXPECT_EQ(e.get_bv_list(1), nullptr);
        EXPECT_EQ(e.get_operation_mask() | e.get_prpof_operation_mask() | e.get_fuse_operation_mask(), 0u);
        EXPECT_EQ(e.get_position(), 0);
        EXPECT_EQ(e.get_bitfield(), nullptr);
        EXPECT_EQ(e.get_pr_element(), nullptr);
        EXPECT_NE(e.get_pcf_info(), nullptr);
        EXPECT_EQ(e.get_iv(), nullptr);
        EXPECT_EQ(e.get_n_key_bits() | e.get_n_keys() | e.get_n_iv_bits(), 0u);
        EXPECT_EQ(e.get_isp_clamp_bsr_data(), nullptr);
        EXPECT_EQ(e.get_isp_clamp_bsr_n_bytes(), 0u);
        EXPECT_EQ(e.get_helper_type(), PGM_HELPER_DEFAULT);
        EXPECT_EQ(e.get_device_puf_type(), ZOD_AVOICE_PUF_TYPE_NONE);
        EXPECT_TRUE(e.get_attestation_certs().empty());
        EXPECT_EQ(*e.get_filetime(), 0);

        const PGM_HCRYPT_SECURITY_OPTS opts = e.get_hcrypt_security_opts();
        EXPECT_EQ(opts.secure, 2u);
        EXPECT_EQ(opts.no_pr | opts.no_jtag_key | opts.no_jtag_ext | opts.epof_only | opts.no_config |
                      opts.no_jtag | opts.no_hps_jtag | opts.no_otp_key | opts.no_battery_key | opts.lock_battery_key,
                  0u);
        const PGM_SIGNING_TOOL_SETTINGS signing = e.get_signing_tool();
        EXPECT_TRUE(signing.enable_signing);
        EXPECT_FALSE(signing.sign_later);
        EXPECT_TRUE(signing.pem_file.empty() && signing.text1.empty() && signing.text2.empty() &&
                    signing.text3.empty());

        for (uint32_t i = 0; i < PGM_MAX_CHILDREN; ++i) {
            ASSERT_NE(e.get_child(i), nullptr);
            EXPECT_TRUE(e.get_child(i)->get_path().text().empty());
            EXPECT_EQ(e.get_child(i)->get_operation_mask(), 0u);
            EXPECT_EQ(e.get_option_address(i), 0u);
            EXPECT_FALSE(e.has_child_option_address(i));
        }
        for (uint32_t i = 0; i < PGM_MAX_FUSE_PATHS; ++i) EXPECT_TRUE(e.get_fuse_path(i).text().empty());
        EXPECT_TRUE(e.get_path().text().empty());
        EXPECT_TRUE(e.get_hek_path()->text().empty());
    }
}

TEST_F(ChainElementCore, SettingOneFlagLeavesTheOthersOfItsGroupUnchanged) {
    for (const auto& group : flag_groups()) {
        for (const FLAG& flag : group) {
            SCOPED_TRACE(flag.name);
            // Flip this flag away from its default, then back; every other
            // flag of the group keeps its default both times.
            for (bool value : {!flag.default_value, flag.default_value}) {
                PGM_CHAIN_ELEMENT e;
                flag.set(e, value);
                EXPECT_EQ(flag.get(e), value);
                for (const FLAG& other : group) {
                    if (other.name != flag.name) {
                        EXPECT_EQ(other.get(e), other.default_value) << other.name;
                    }
                }
            }
        }
    }
    // All set to the opposite of their defaults, then one reset: only that one changes.
    for (const auto& group : flag_groups()) {
        PGM_CHAIN_ELEMENT e;
        for (const FLAG& flag : group) flag.set(e, !flag.default_value);
        group.front().set(e, group.front().default_value);
        EXPECT_EQ(group.front().get(e), group.front().default_value);
        for (size_t i = 1; i < group.size(); ++i) EXPECT_EQ(group[i].get(e), !group[i].default_value) << group[i].name;
    }
}

TEST_F(ChainElementCore, PlainAccessorsStoreWhatTheyAreGiven) {
    PGM_CHAIN_ELEMENT e;
    e.set_path(FIO_PATH("a.pof"));
    e.set_fuse_path(FIO_PATH("f4.fuse"), 4);
    e.set_hky_path(FIO_PATH("k.hky"));
    e.set_hcrypt_hlk_path(FIO_PATH("l.hlk"));
    e.set_operation_mask(0x41);
    e.set_position(-3);
    e.set_n_children(7);
    e.set_has_child_option_address(255, true);
    e.set_bitstream_mode(PGMIO_CS_ACTIVE_SERIAL);
    e.set_key1_id("id1");
    e.get_child(3)->set_path(FIO_PATH("child.pof"));
    e.get_child(3)->set_operation_mask(9);
    EXPECT_EQ(e.get_path().text(), "a.pof");
    EXPECT_EQ(e.get_fuse_path(4).text(), "f4.fuse");
    EXPECT_EQ(e.get_hky_path()->text(), "k.hky");
    EXPECT_EQ(e.get_hcrypt_hlk_path().text(), "l.hlk");
    EXPECT_EQ(e.get_operation_mask(), 0x41u);
    EXPECT_EQ(e.get_position(), -3);
    EXPECT_EQ(e.get_n_children(), 7u);
    EXPECT_TRUE(e.has_child_option_address(255));
    EXPECT_FALSE(e.has_child_option_address(254));
    EXPECT_EQ(e.get_bitstream_mode(), PGMIO_CS_ACTIVE_SERIAL);
    EXPECT_EQ(e.get_key1_id(), "id1");
    EXPECT_EQ(e.get_child(3)->get_path().text(), "child.pof");
    EXPECT_EQ(e.get_child(3)->get_operation_mask(), 9u);
    EXPECT_TRUE(e.get_child(2)->get_path().text().empty());

    // Texts by value; the display name stops at its first NUL.
    e.set_uid("uid");
    e.set_fw_source(e.get_fw_source() + "fw");
    EXPECT_EQ(e.get_uid(), "uid");
    EXPECT_EQ(e.get_fw_source(), "fw");
    e.set_user_display_name(std::string("AB\0CD", 5));
    EXPECT_EQ(e.get_user_display_name(), "AB");

    PGM_SIGNING_TOOL_SETTINGS signing;
    signing.enable_signing = false;
    signing.sign_later = true;
    signing.pem_file = "k.pem";
    signing.text3 = "three";
    e.set_signing_tool(signing);
    EXPECT_FALSE(e.get_signing_tool().enable_signing);
    EXPECT_TRUE(e.get_signing_tool().sign_later);
    EXPECT_EQ(e.get_signing_tool().pem_file, "k.pem");
    EXPECT_EQ(e.get_signing_tool().text3, "three");
}

TEST_F(ChainElementCore, AttestationCertificatesKeepDuplicatesInInsertionOrder) {
    PGM_CHAIN_ELEMENT e;
    const auto a = static_cast<PGM_ATTESTATION_INFO::CERT_TYPE>(2);
    const auto b = static_cast<PGM_ATTESTATION_INFO::CERT_TYPE>(1);
    e.add_attestation_cert(a);
    e.add_attestation_cert(b);
    e.add_attestation_cert(a);
    const std::list<PGM_ATTESTATION_INFO::CERT_TYPE> expected = {a, b, a};
    EXPECT_EQ(e.get_attestation_certs(), expected);
    // A copy: changing it leaves the element's list alone.
    auto copy = e.get_attestation_certs();
    copy.clear();
    EXPECT_EQ(e.get_attestation_certs().size(), 3u);
}

TEST_F(ChainElementCore, BitVectorListsOnlyZeroAndOneAndTheirOwnership) {
    PGM_CHAIN_ELEMENT e;
    EXPECT_EQ(internal_error([&] { e.get_bv_list(2); }), "index < MAX_BV_LIST_COUNT");
    EXPECT_EQ(internal_error([&] { e.get_bv_list(255); }), "index < MAX_BV_LIST_COUNT");
    EXPECT_EQ(internal_error([&] { e.init_bv_list(2); }), "index < MAX_BV_LIST_COUNT");
    EXPECT_EQ(internal_error([&] { e.clear_bv_list(2, true); }), "index < MAX_BV_LIST_COUNT");

    // A second init leaves one empty list; the vectors of the first are
    // destroyed (the sanitizers would report them otherwise).
    e.init_bv_list(1);
    ASSERT_NE(e.get_bv_list(1), nullptr);
    e.get_bv_list(1)->push_back(new PGMIO_BIT_VECTOR(8, true, PGMIO_CORE_FRAME));
    e.init_bv_list(1);
    ASSERT_NE(e.get_bv_list(1), nullptr);
    EXPECT_TRUE(e.get_bv_list(1)->empty());

    // Clearing without release keeps the empty list; with release frees it.
    e.get_bv_list(1)->push_back(new PGMIO_BIT_VECTOR(4, false, PGMIO_CORE_FRAME));
    e.get_bv_list(1)->push_back(new PGMIO_BIT_VECTOR(0, false, PGMIO_PADDING_FRAME));
    std::deque<PGMIO_BIT_VECTOR*>* list1 = e.get_bv_list(1);
    e.clear_bv_list(1, false);
    EXPECT_EQ(e.get_bv_list(1), list1);
    EXPECT_TRUE(list1->empty());
    e.clear_bv_list(1, true);
    EXPECT_EQ(e.get_bv_list(1), nullptr);
    e.clear_bv_list(1, true);  // no list: nothing happens

    // set_bv_list replaces list 0 without freeing the old one.
    auto* first = new std::deque<PGMIO_BIT_VECTOR*>{new PGMIO_BIT_VECTOR(3, false, PGMIO_OPTION_FRAME)};
    auto* second = new std::deque<PGMIO_BIT_VECTOR*>();
    e.set_bv_list(first);
    e.set_bv_list(second);
    EXPECT_EQ(e.get_bv_list(0), second);
    EXPECT_EQ(first->size(), 1u);  // still alive and ours
    delete first->front();
    delete first;
}

TEST_F(ChainElementCore, NamedValueLookups) {
    const std::map<std::string, bool> bools = {{"cvp_capable", true}, {std::string(255, 'n'), true}};
    const std::map<std::string, uint32_t> dwords = {{"crc", 0x1234}};
    bool found = true;

    EXPECT_TRUE(pgmio_get_named_bool(bools, "cvp_capable", &found, false, false));
    EXPECT_TRUE(found);
    EXPECT_FALSE(pgmio_get_named_bool(bools, "hps_present", &found, true, false));
    EXPECT_FALSE(found);
    EXPECT_TRUE(pgmio_get_named_bool(bools, std::string(255, 'n'), nullptr, false, false));  // 255 pass
    EXPECT_EQ(pgmio_get_named_dword(dwords, "crc", nullptr, false, 0), 0x1234u);
    EXPECT_EQ(pgmio_get_named_dword(dwords, "jtag_user_code", &found, true, 77), 77u);
    EXPECT_EQ(pgmio_get_named_enum(dwords, "crc", &found, false, 0), 0x1234u);

    EXPECT_EQ(internal_error([&] { pgmio_get_named_bool(bools, "", nullptr, true, false); }),
              "name.size() > 0 && name.size() < 256");
    EXPECT_EQ(internal_error([&] { pgmio_get_named_dword(dwords, std::string(256, 'n'), nullptr, true, 0); }),
              "name.size() > 0 && name.size() < 256");
    EXPECT_EQ(internal_error([&] { pgmio_get_named_enum(dwords, "hps_dap_split_mode", nullptr, false, 0); }),
              "Cannot locate name hps_dap_split_mode");
    EXPECT_EQ(internal_error([&] { pgmio_get_named_bool(bools, "absent", nullptr, false, true); }),
              "Cannot locate name absent");
}

TEST_F(ChainElementCore, DestroyingAnElementReleasesEverythingItOwns) {
    // Sanitizers report any leak or double free of what is attached here.
    const int live_sections = gen_key_section_live_count();
    {
        auto* e = new PGM_CHAIN_ELEMENT(device("GORRAN1KD1"));
        e->set_bitfield(make_image(64));
        auto* pr = new PGM_CHAIN_ELEMENT();
        pr->set_bitfield(make_image(16));
        pr->init_bv_list(0);
        pr->get_bv_list(0)->push_back(new PGMIO_BIT_VECTOR(9, true, PGMIO_CORE_FRAME));
        e->set_pr_element(pr);
        e->set_pre_merged_bitfield(make_image(8));
        e->set_pr_mask(new PGMIO_PR_MASK("pr"));
        e->set_preservation_mask(new PGMIO_REGION_MASK("region", 4, 4));
        auto* access = new PGMIO_FBGEN_BIT_ACCESS();
        access->get_settings().push_back(new PGMIO_FBGEN_BIT_SETTING{"OPTION_BITS", "OPTION_BITS", "X", {1}, 1});
        e->set_bit_access(access);
        e->init_bv_list(0);
        e->init_bv_list(1);
        e->get_bv_list(0)->push_back(new PGMIO_BIT_VECTOR(32, false, PGMIO_OPTION_FRAME));
        e->get_bv_list(1)->push_back(new PGMIO_BIT_VECTOR(40, true, PGMIO_CORE_FRAME));
        auto* clamp = new unsigned char[3]{1, 2, 3};
        e->set_isp_clamp_bsr_data(clamp, 3);
        delete[] clamp;
        ASSERT_TRUE(e->init_key(PGM_AES_KEY_1));
        ASSERT_TRUE(e->init_key(PGM_AES_KEY_2_CONFIRM));
        EXPECT_EQ(gen_key_section_live_count(), live_sections + 2);
        delete e;
    }
    EXPECT_EQ(gen_key_section_live_count(), live_sections);
}

TEST(BitVector, ConstructorsFillSizeAndBits) {
    const PGMIO_BIT_VECTOR ones(13, true, PGMIO_CORE_FRAME);
    ASSERT_NE(ones.get_base_address(), nullptr);
    EXPECT_EQ(ones.get_bit_size(), 13u);
    EXPECT_EQ(ones.get_base_address()[0], 0xFF);
    EXPECT_EQ(ones.get_base_address()[1], 0xFF);
    EXPECT_EQ(ones.get_type(), PGMIO_CORE_FRAME);
    EXPECT_EQ(ones.get_padding() + ones.get_n_valid_last_cmp_bits() + ones.get_fbgen_block_type(), 0u);

    EXPECT_EQ(PGMIO_BIT_VECTOR(0, true, PGMIO_PADDING_FRAME).get_base_address(), nullptr);

    struct VALUE_ROW {
        uint32_t bits, value;
        std::vector<uint8_t> bytes;
    };
    for (const VALUE_ROW& row : {VALUE_ROW{3, 6, {0x06}}, VALUE_ROW{3, 0xFF, {0x07}},
                                 VALUE_ROW{32, 0xA1B2C3D4, {0xD4, 0xC3, 0xB2, 0xA1}},
                                 VALUE_ROW{12, 0xFFFF, {0xFF, 0x0F}}}) {
        const PGMIO_BIT_VECTOR v(row.bits, 0, row.value, PGMIO_OPTION_FRAME);
        EXPECT_EQ(std::vector<uint8_t>(v.get_base_address(), v.get_base_address() + row.bytes.size()), row.bytes)
            << row.bits << " bits of " << row.value;
    }

    const PGMIO_BIT_VECTOR text(10, std::string("1000000011"), PGMIO_GENERAL_BV_FRAME);
    EXPECT_EQ(text.get_base_address()[0], 0x01);
    EXPECT_EQ(text.get_base_address()[1], 0x03);

    EXPECT_EQ(internal_error([] { PGMIO_BIT_VECTOR v(33, 0, 1, PGMIO_OPTION_FRAME); }), "m_bit_size <= 32");
    EXPECT_EQ(internal_error([] { PGMIO_BIT_VECTOR v(3, std::string("10"), PGMIO_OPTION_FRAME); }),
              "binary_string.length() == m_bit_size");
    EXPECT_EQ(internal_error([] { PGMIO_BIT_VECTOR v(3, std::string("1x0"), PGMIO_OPTION_FRAME); }), "ch == '0'");
}

TEST(BitVector, CopyIsDeepAndKeepsEveryMarker) {
    PGMIO_BIT_VECTOR v(24, 0, 0x00ABCDEF, PGMIO_CORE_D4_FRAME);
    v.set_padding(5);
    v.set_n_valid_last_cmp_bits(7);
    v.set_fbgen_block_type(33);
    v.set_advanced_family(true);
    v.set_dev_cfg_encrypted_compressed(true);
    v.set_compressed_only(true);
    const PGMIO_BIT_VECTOR copy(v);
    v.get_base_address()[0] = 0;
    EXPECT_EQ(copy.get_base_address()[0], 0xEF);
    EXPECT_NE(copy.get_base_address(), v.get_base_address());
    EXPECT_EQ(copy.get_bit_size(), 24u);
    EXPECT_EQ(copy.get_type(), PGMIO_CORE_D4_FRAME);
    EXPECT_EQ(copy.get_padding(), 5u);
    EXPECT_EQ(copy.get_n_valid_last_cmp_bits(), 7u);
    EXPECT_EQ(copy.get_fbgen_block_type(), 33u);
    EXPECT_TRUE(copy.is_advanced_family() && copy.is_dev_cfg_encrypted_compressed() && copy.is_compressed_only());
    EXPECT_FALSE(copy.is_encrypted_compressed() || copy.is_encrypted_only() || copy.is_dev_cfg_encrypted_only() ||
                 copy.is_dev_cfg_compressed_only());
}

TEST(ElementList, CopiesPointersAndNeverDeletesThem) {
    PGM_CHAIN_ELEMENT a, b;
    PGMIO_LIST<PGM_CHAIN_ELEMENT*> list;
    list.push_back(&a);
    list.push_back(&b);
    PGMIO_LIST<PGM_CHAIN_ELEMENT*> copy(list);
    EXPECT_EQ(copy, list);
    PGMIO_LIST<PGM_CHAIN_ELEMENT*> assigned;
    assigned = list;
    EXPECT_EQ(assigned, list);
    PGMIO_LIST<PGM_CHAIN_ELEMENT*>& self = assigned;
    assigned = self;
    EXPECT_EQ(assigned.size(), 2u);
    // Destroying a list through its base leaves the elements alone (they are
    // stack objects here; a delete of them would be reported).
    auto* heap = new PGMIO_LIST<PGM_CHAIN_ELEMENT*>(list);
    delete heap;
    EXPECT_EQ(a.get_position(), 0);
}

TEST(ElementPcfInfo, DefaultsAndJedecSizes) {
    PGMIO_PCF_INFO info;
    EXPECT_EQ(info.get_tree(), nullptr);
    EXPECT_EQ(info.get_mapped_tree(), nullptr);
    EXPECT_EQ(info.get_jed_buf(), nullptr);
    EXPECT_EQ(info.get_n_trees(), 0u);
    EXPECT_FALSE(info.is_pcf_available());
    EXPECT_FALSE(info.is_obj_loaded());
    EXPECT_FALSE(info.is_obj_security());
    info.set_jed_bits_size(16);
    EXPECT_EQ(info.get_jed_bits_size(), 16u);
    EXPECT_EQ(info.get_jed_bytes_size(), 3u);  // bits / 8 + 1
    info.set_obj_security(4);
    EXPECT_TRUE(info.is_obj_security());
    info.set_jtag_device_name("DEV");
    EXPECT_EQ(info.get_jtag_device_name(), "DEV");
}

TEST(ChainElementExports, ConstructionAndLookupsAreInTheLibrarysBoundary) {
    // brenna constructs and destroys elements through the shared library.
    const auto symbols = test_support::exported_symbols(VELLUM_LIBVELLUM);
    ASSERT_FALSE(symbols.empty());
    for (const char* symbol : {"PGM_CHAIN_ELEMENT::PGM_CHAIN_ELEMENT(ZOD_AVOICE const*)",
                               "PGM_CHAIN_ELEMENT::~PGM_CHAIN_ELEMENT()",
                               "PGMIO_BIT_VECTOR::~PGMIO_BIT_VECTOR()", "PGMIO_PCF_INFO::~PGMIO_PCF_INFO()"}) {
        EXPECT_TRUE(symbols.count(symbol)) << symbol;
    }
}

}  // namespace chain_element_core_test
