// Chain-element creation: the device-and-image factory, the file factory on
// the real device-file reader with the seam bound to recorders, the
// production seam, and set_ekp_path's guards. Also the small progshared
// helpers creation relies on.
//
// The fixture root holds devices of its own (parts list, compiled table with
// device-information flags and parts, programming-control records with mode
// masks); every file is written in the test by the container writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "deflater/deflater.h"
#include "devicedb/devicedb_tables.h"
#include "flashdb/flashdb.h"
#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "device/device_fixture.h"
#include "objfile/jbc_builder.h"
#include "image/pof_fixture.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_chain_element_seam.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pofio_export.h"
#include "prefstore/prefstore.h"
#include "progshared/progshared.h"
#include "support/message_ids.h"
#include "support/rbf_builder.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace chain_element_create_test {

namespace {

namespace fs = std::filesystem;

// ------------------------------------------------------------------ fixture

struct CR_DEVICE {
    // Ties the tables together: the parts list, the compiled table, the control records and the
    // file helper look a device up by this name. It is also the DEVICE_NAME that file() writes
    // when a test gives none.
    std::string name;
    // Must differ between devices, because each one writes its own row to the table's dies array.
    // The EKP test also relies on CRMK and CRMK2 having different dies within one family.
    int32_t die = 0;
    int32_t family = 12;
    // Pasted as it stands between the braces of a JSON object, so it must be a well-formed key
    // list without braces. An empty string gives "{}".
    std::string devinfo;     // extra keys of the die's device information
    // Bit n stands for scheme n: 1u << 3 lets scheme 3 through and has schemes 6 and 7 refused.
    // Schemes 6 and 10 are the exception, since bit 10 answers for both.
    uint32_t prog_modes = 0; // mode mask of the first record
    // When this is false, reading a file for the device ends with message 210009, whatever the
    // scheme.
    bool enable_f2p = true;
    bool es_trait = false;   // part trait 14 cached in the parts list
    // Image size in bits. The default of 96 gives 12 bytes, the length that some tests compare by
    // hand.
    uint16_t n_bits = 96;
    bool compression = false;  // the first record allows on-chip compression
    std::string pcf;         // "" = "pcf_" + lower-case name
    // Per file kind, the tags the device's control record lists for that kind. A kind that is
    // missing here is missing from the record too.
    std::map<std::string, std::vector<uint16_t>> tags;
};

// One row of the compiled table's parts array, tying an orderable name to a fixture device. The
// device must be one that devices() returns, because the table writer takes family and die from
// it.
struct CR_PART {
    std::string name;
    std::string device;
    // Trait 14 marks a file made for the part as an engineering sample, while trait 17 does not.
    // PartNamesSetNamesFlagsAndEngineeringSampleMark pins both.
    std::vector<int32_t> traits;
};

// Changes only A to Z, so the result does not depend on the locale. It works on its own copy of
// the string.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}
// CRPLAIN gives "pcf_crplain", while CRTESKAR keeps its explicit "tk7". The text "none" passes
// through unchanged, and CR_ROOT takes it as the sign to store no records.
std::string pcf_of(const CR_DEVICE& d) { return d.pcf.empty() ? "pcf_" + lower(d.name) : d.pcf; }

const std::vector<uint16_t> k_plain_tags = {1, 2, 3, 17, 18, 19, 52, 8};
// The plain list plus 27, 28, 26, 30 and 35. A device whose "jic" entry holds the plain list
// instead produces indirect-JTAG files without flash data, which is how CRNOJICDATA works.
const std::vector<uint16_t> k_jic_tags = {1, 2, 3, 17, 18, 19, 27, 28, 26, 30, 35, 8};

// Gives a device that passes the factory's checks for scheme 0 and has tags for all four file
// kinds. devices() then changes just the property that each special device is there to show.
CR_DEVICE make(const std::string& name, int32_t die, int32_t family = 12) {
    CR_DEVICE d;
    d.name = name;
    d.die = die;
    d.family = family;
    for (const char* kind : {"sof", "pof", "msf"}) d.tags[kind] = k_plain_tags;
    d.tags["jic"] = k_jic_tags;
    return d;
}

// The one source for the parts list, the die list, the compiled table and the control records. It
// is rebuilt on each call, so it must return the same rows every time, or those four would
// disagree.
std::vector<CR_DEVICE> devices() {
    std::vector<CR_DEVICE> out;
    CR_DEVICE plain = make("CRPLAIN", 3801);
    // With only bit 3 set, SchemeAndDeviceChecks sees scheme 3 accepted and schemes 6 and 7
    // refused with 210025.
    plain.prog_modes = 1u << 3;
    plain.compression = true;
    out.push_back(plain);
    CR_DEVICE mode10 = make("CRMODE10", 3802);
    // Bit 10 alone must admit scheme 6 as well as scheme 10, so bit 6 is left clear on purpose.
    mode10.prog_modes = 1u << 10;
    out.push_back(mode10);
    CR_DEVICE teskar = make("CRTESKAR", 3803, 49);
    teskar.pcf = "tk7";
    // Files for this device are written with image mode 7 in the scheme test. Bit 7 is clear, so
    // the device is refused with 22264 even when the requested scheme is 3.
    teskar.prog_modes = 1u << 3;
    out.push_back(teskar);
    CR_DEVICE nof2p = make("CRNOF2P", 3804);
    nof2p.enable_f2p = false;
    out.push_back(nof2p);
    CR_DEVICE skip = make("CRSKIP", 3805);
    // Suppresses bit-vector generation for the device's pof files only; its sof files still go
    // through it.
    skip.devinfo = "\"skip_pof_bitstream_conversion\": true";
    out.push_back(skip);
    CR_DEVICE sdm = make("CRSDM", 3806);
    sdm.devinfo = "\"use_sdm\": true";
    out.push_back(sdm);
    CR_DEVICE sdm_none = make("CRSDMNONE", 3816);  // names no control file
    sdm_none.devinfo = "\"use_sdm\": true";
    // No control records are stored under this name. The raw binary analysis then refuses the
    // device, although the index still finds it.
    sdm_none.pcf = "none";
    out.push_back(sdm_none);
    CR_DEVICE nojic = make("CRNOJICDATA", 3807);
    nojic.tags["jic"] = k_plain_tags;  // its indirect-JTAG files carry no flash data
    out.push_back(nojic);
    CR_DEVICE small = make("CRSMALL", 3808);
    // 64 bits against CRPLAIN's 96, so a file of this device can be read but cannot serve as
    // CRPLAIN's helper.
    small.n_bits = 64;  // a helper image of another bit count
    out.push_back(small);
    CR_DEVICE es = make("CRESDEV", 3809);
    es.es_trait = true;
    out.push_back(es);
    CR_DEVICE mk = make("CRMK", 3810, 73);
    // Word 20 takes up bytes 80 to 83, so at least 84 bytes are needed, and 1024 bits give 128.
    mk.n_bits = 1024;  // room for the EKP words (word index 20 at most)
    out.push_back(mk);
    // Same family and image size as CRMK but another die, so a key-programming file made for one
    // must be refused by the other.
    CR_DEVICE mk2 = make("CRMK2", 3815, 73);
    mk2.n_bits = 1024;
    out.push_back(mk2);
    out.push_back(make("LX3PHN30KR262", 3811));
    out.push_back(make("LX9VHN810BR83", 3812));
    CR_DEVICE flash = make("CRFLASH", 3813, 10);
    flash.n_bits = 64;
    // Replaces the whole map from make(), so this flash has tags for sof files and for no other
    // kind.
    flash.tags = {{"sof", {1, 2, 17, 8}}};
    out.push_back(flash);
    out.push_back(make("CFI_CRN", 3814));  // what the NAND name "NAND_CRN" stands for
    CR_DEVICE short_code = make("CRSHORTCODE", 3817, 42);
    short_code.n_bits = 16;  // fewer bits than family 42's 32-bit user code
    out.push_back(short_code);
    return out;
}

// Device names without a row here, such as CRSKIP and CRESDEV, count as unknown parts although the
// index finds the device. Their elements end up with an empty full name.
std::vector<CR_PART> parts() {
    return {{"CRPLAIN", "CRPLAIN", {}},
            {"CRPART14", "CRPLAIN", {14}},
            {"CRPART17", "CRPLAIN", {17}},
            {"LX7VHN30KR262U8", "LX3PHN30KR262", {}},
            {"LX9VHN570BR83C2", "LX9VHN810BR83", {}}};
}

// Carries the fixture's description over to a control record. The mode mask, enable_f2p and
// compression have no place in pof_fixture::DEVICE, so they are set on the finished record.
PGMIO_PCF_FILE_INFO* record_of(const CR_DEVICE& d) {
    pof_fixture::DEVICE f;
    f.name = d.name;
    f.die = d.die;
    f.family = d.family;
    f.n_bits = d.n_bits;
    f.tags = d.tags;
    PGMIO_PCF_FILE_INFO* r = pof_fixture::make_record(f);
    r->set_prog_mode_mask(d.prog_modes, 0);
    r->set_enable_f2p(d.enable_f2p);
    r->set_compression_support(d.compression);
    return r;
}

// The second record of a Marrowick device: on-chip flash blocks of kinds 8,
// 3 and 8; the last kind-8 block is the EKP data block (64 bytes for CRMK,
// 128 for the others).
PGMIO_PCF_FILE_INFO* marrowick_record_of(const CR_DEVICE& d) {
    PGMIO_PCF_FILE_INFO* r = record_of(d);
    // The size of this block decides which words an EKP file moves: 64 bytes gives words 0, 1, 2,
    // 3 and 10, and 128 bytes gives 0, 1, 4, 5 and 20. Two sizes are needed to cover both layouts.
    const uint32_t ekp_size = d.name == "CRMK" ? 64 : 128;
    // The arrays run in parallel, one entry per block, and the leading 3 must match their length.
    // The last entry of each describes the EKP block: kind 8, ekp_size bytes, 0x100.
    r->set_internal_flash_constants(new PGMIO_INTERNAL_FLASH_CONSTANTS(
        3, new uint32_t[3]{8, 3, 8}, new uint32_t[3]{32, 16, ekp_size}, new uint32_t[3]{0, 0x40, 0x100}));
    return r;
}

// Sets up the world the tests look devices up in. The base root receives the parts list and the
// dies first; the constructor body then adds the compiled table and the control records. Any
// device pointer has to be fetched after this object exists.
class CR_ROOT {
public:
    CR_ROOT() : m_root(parts_list(), dies()) {
        // The JSON is put together by hand. Each loop writes its separator before an element,
        // except for the first one, so that no array ends in a trailing comma.
        std::string json = "{\n\"families\": [{\"value\": 74, \"name\": \"GENERIC\", \"devinfo\": {}}],\n\"dies\": [";
        const std::vector<CR_DEVICE> all = devices();
        for (size_t i = 0; i < all.size(); ++i)
            json += std::string(i ? ",\n" : "\n") + "{\"value\": " + std::to_string(all[i].die) + ", \"family\": " +
                    std::to_string(all[i].family) + ", \"name\": \"D" + std::to_string(all[i].die) +
                    "\", \"devinfo\": {" + all[i].devinfo + "}}";
        json += "\n],\n\"packages\": [],\n\"parts\": [";
        const std::vector<CR_PART> ps = parts();
        for (size_t i = 0; i < ps.size(); ++i) {
            // Finds the part's device by exact name. The row below reads family, die and name
            // through this pointer, so every entry of parts() has to name a device of devices().
            const CR_DEVICE* d = nullptr;
            for (const CR_DEVICE& c : all)
                if (c.name == ps[i].device) d = &c;
            std::string traits = "[";
            for (size_t k = 0; k < ps[i].traits.size(); ++k)
                traits += (k ? ", " : "") + std::to_string(ps[i].traits[k]);
            // Part values count from 1: CRPLAIN is 1 and CRPART14 is 2. The device's name doubles
            // as the package name.
            json += std::string(i ? ",\n" : "\n") + "{\"value\": " + std::to_string(i + 1) + ", \"name\": \"" +
                    ps[i].name + "\", \"device\": \"" + d->name + "\", \"package_name\": \"" + d->name +
                    "\", \"family\": " + std::to_string(d->family) + ", \"die\": " + std::to_string(d->die) +
                    ", \"package\": 20, \"pins\": 0, \"traits\": " + traits + "]}";
        }
        json += "\n]\n}\n";
        // The file has to be on disk before the tables are reloaded, and the device index is
        // dropped after that. In another order, lookups could still answer from an earlier table.
        test_support::write_text(m_root.path() / "platform" / "devicedb.json", json);
        devicedb_tables_reload();
        ZOD_AVOICE_INDEX::unload();
        // Marrowick programmer object files are written with the second record.
        for (const CR_DEVICE& d : all)
            if (pcf_of(d) != "none") device_fixture::store_pcf_records(pcf_of(d), d.family == 73
                                                             ? std::vector<PGMIO_PCF_FILE_INFO*>{record_of(d),
                                                                                                 marrowick_record_of(d)}
                                                             : std::vector<PGMIO_PCF_FILE_INFO*>{record_of(d)});
    }
    fs::path path() const { return m_root.path(); }

private:
    // Static because the constructor calls it to initialise m_root, when no member exists yet. It
    // works from devices() alone.
    static std::string parts_list() {
        std::string text;
        for (const CR_DEVICE& d : devices()) {
            device_fixture::PARTS_ENTRY e;
            e.name = d.name;
            e.die = d.die;
            e.family = d.family;
            e.user_family = d.family;
            // The same pcf_of() result names the stored record file further up, so that the
            // device's entry leads to its records.
            e.pcf = pcf_of(d);
            e.idcodes = {};
            // Set only for CRESDEV. Its file is marked as an engineering sample although no row of
            // parts() describes it.
            if (d.es_trait) e.extra = "0x00000100000000000000";
            text += device_fixture::parts_line(e);
        }
        return text;
    }
    // One entry per device, which works because the die numbers do not repeat.
    static std::vector<device_fixture::DIE> dies() {
        std::vector<device_fixture::DIE> out;
        for (const CR_DEVICE& d : devices()) out.push_back(device_fixture::DIE{d.die, d.family});
        return out;
    }
    device_fixture::ROOT m_root;
};

// A failed lookup is reported with the name and null is returned, because ASSERT cannot be used in
// a function that returns a value. The pointer belongs to the index and must not be deleted.
const ZOD_AVOICE* dev(const std::string& name) {
    const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(name);
    EXPECT_NE(d, nullptr) << name;
    return d;
}

// An image of the device's bit count with recognisable bytes.
std::unique_ptr<PGMIO_BITFIELD> make_image(uint64_t bits, unsigned char seed, PGMIO_CONFIG_SCHEME mode) {
    auto image = std::make_unique<PGMIO_BITFIELD>("Test creator", bits, false, 0, false, 0, false, 16, false);
    // Byte i is seed + 3i, cut to eight bits. Seed 0x10 gives 0x13 at byte 1 and seed 0x21 gives
    // 0x27 at byte 2, the values the tests look for. The seed therefore tells which image some
    // data came from.
    for (uint64_t i = 0; i < image->get_byte_size(); ++i)
        image->get_base_address()[i] = static_cast<unsigned char>(seed + i * 3);
    // Travels with the file. The factory checks this mode as well as the scheme the caller asks
    // for, as the CRTESKAR cases show.
    image->set_prog_mode(mode);
    image->set_comment("file comment");
    return image;
}

// The flash data of an indirect-JTAG file: 64 bits behind CRFLASH.
void add_flash_image(PGMIO_BITFIELD& image) {
    // The flash is described through the device index, so this helper works only while a CR_ROOT
    // is alive.
    const ZOD_AVOICE* flash = dev("CRFLASH");
    auto* sec = new PGMIO_SEC_BITFIELD(64, false);
    // Bytes 0x40 to 0x47 do not occur at these positions in the main images, so byte 3 read as
    // 0x43 proves that the flash data survived.
    for (int i = 0; i < 8; ++i) sec->get_base_address()[i] = static_cast<unsigned char>(0x40 + i);
    sec->set_device_name(flash->get_name());
    sec->set_jic_scheme_tag_data(0x0300);
    // The records are filed under the lower-case name that pcf_of() gives for CRFLASH.
    const auto* records = flash->get_pcf_info()->get_pcf_file_info("pcf_crflash");
    auto* mapping = new PGMIO_FLASH_MAPPING(records->at(0));
    // The 8 in the text agrees with the image: 64 bits are 8 bytes, starting at 0.
    EXPECT_TRUE(mapping->try_parse_mapping_text("mPage_0 00000000 00000008;", flash->get_name(), true, 64));
    sec->set_flash_mapping(mapping);
    // The mapping was handed to the flash image above, and now the flash image goes to the main
    // image. Neither is deleted here.
    image.set_sec_bitfield(sec);
}

// Writes a file of `kind` for `device` whose DEVICE_NAME is `name`.
std::string write_file(const fs::path& file, const std::string& device, const std::string& kind,
                       PGMIO_BITFIELD& image, const std::string& name) {
    // The device selects the record whose tags are written, while the name is only the text stored
    // in the file. Keeping them apart lets a test write a CRPLAIN image under the part name
    // CRPART14.
    PGMIO_POFIO pofio(dev(device), kind);
    EXPECT_TRUE(pofio.write_file(FIO_PATH(file.string()), &image, name, nullptr, nullptr, nullptr, nullptr, 0, false,
                                 false, 0))
        << file;
    // The path is returned even if writing failed. The failure has been recorded by then, and the
    // test goes on.
    return file.string();
}

// Seam calls recorded in order, with their arguments; answers set per test.
struct SEAM_RECORDER {
    // One text per call, such as "create_pcf_tree(false)". Comparing the whole vector checks which
    // steps ran, their order and their arguments at once.
    std::vector<std::string> calls;
    // Answers the bound functions give. They are read at the time of the call, so a test can
    // change them after the recorder is built and even between two factory calls.
    bool bv = true, tree = true, mk = true, rbf = true, sdm = true;
    // The path handed out as the helper file. It stays empty unless a test sets it before calling
    // the factory.
    FIO_PATH helper{""};
    std::vector<bool> mk_fallbacks;
    // Declared last so that it is destroyed first, while the strings and answers that the bound
    // functions reach through this are still there.
    std::unique_ptr<PGMIO_CHAIN_ELEMENT_SEAM_SCOPE> scope;

    // Binds each seam function to a lambda that holds this, so a recorder must stay where it was
    // built. Tests that want the production functions create no recorder.
    SEAM_RECORDER() {
        PGMIO_CHAIN_ELEMENT_SEAM s;
        // Captured by value below, because it is a local of the constructor and the lambdas
        // outlive it.
        auto b = [](bool v) { return std::string(v ? "true" : "false"); };
        // The element is ignored; only the flag is recorded. It mirrors the factory's fourth
        // argument: false there shows up as "generate_bv_list(false)".
        s.generate_bv_list = [this, b](PGM_CHAIN_ELEMENT*, bool create) {
            calls.push_back("generate_bv_list(" + b(create) + ")");
            return bv;
        };
        s.get_helper_filename = [this, b](const ZOD_AVOICE* device, FIO_PATH* path, bool is_pfl, bool*,
                                          PGM_HELPER_TYPE_ENUM type) {
            calls.push_back("get_helper_filename(" + device->get_name() + ", " + b(is_pfl) + ", " +
                            std::to_string(type) + ")");
            *path = helper;
        };
        s.generate_sdm_helper_bitfield = [this](const ZOD_AVOICE* device, const FIO_PATH&, PGMIO_BITFIELD** image) {
            calls.push_back("generate_sdm_helper_bitfield(" + device->get_name() + ")");
            // The caller receives a new 96-bit image through the pointer. When the answer is
            // false, the pointer is left untouched.
            if (sdm) *image = new PGMIO_BITFIELD("Programmer helper image", 96, false, 0, false, 0, false, 0, false);
            return sdm;
        };
        s.create_pcf_tree = [this, b](PGM_CHAIN_ELEMENT*, bool from_device) {
            calls.push_back("create_pcf_tree(" + b(from_device) + ")");
            return tree;
        };
        s.check_mk_integrity = [this, b](PGM_CHAIN_ELEMENT*, bool fallback) {
            calls.push_back("check_mk_integrity(" + b(fallback) + ")");
            return mk;
        };
        s.analyze_rbf = [this](PGM_CHAIN_ELEMENT*) {
            calls.push_back("analyze_rbf");
            return rbf;
        };
        // Comes last because the functions are moved into the scope; one assigned after this would
        // not be bound.
        scope = std::make_unique<PGMIO_CHAIN_ELEMENT_SEAM_SCOPE>(std::move(s));
    }
};

// Keeps the order in which messages were raised, so expected lists such as 210025 followed by
// 22264 are checked as sequences.
std::vector<unsigned> ids(const MSG_RECORDER& recorder) { return test_support::message_ids(recorder); }

// Gives each test a fresh device root, an empty folder and a message recorder. file() joins them:
// it writes an object file for a fixture device and returns the path for the element.
class ChainElementCreateTest : public test_support::SettingsFixture {
protected:
    // A file of `kind` for `device` in the test folder (DEVICE_NAME `name`,
    // default the device's own; file name `stem`, default the lower-cased
    // name).
    std::string file(const std::string& device, const std::string& kind, std::string name = "",
                     PGMIO_CONFIG_SCHEME mode = static_cast<PGMIO_CONFIG_SCHEME>(3), bool flash = false,
                     std::string stem = "") {
        // The image must have the bit count of the device's own record, so 96 is only the starting
        // value and the fixture row overrides it. CRSMALL, for example, gets 64.
        uint64_t bits = 96;
        for (const CR_DEVICE& d : devices())
            if (d.name == device) bits = d.n_bits;
        auto image = make_image(bits, 0x21, mode);
        if (flash) add_flash_image(*image);
        // The name is settled before the stem, because the stem defaults to it: part CRPART14
        // becomes crpart14.sof. Two files with the same stem and kind overwrite each other, which
        // the stem parameter avoids.
        if (name.empty()) name = device;
        if (stem.empty()) stem = lower(name);
        return write_file(m_dir.path() / (stem + "." + kind), device, kind, *image, name);
    }

    // Members are built in this order, so the devices exist before any file is written, and the
    // recorder starts only after the root has been set up.
    CR_ROOT m_root;
    test_support::TempDir m_dir;
    MSG_RECORDER m_recorder;
};

// ------------------------------------------------------ device-and-image factory

TEST_F(ChainElementCreateTest, DeviceAndImageFactoryKeepsADeepCopy) {
    const ZOD_AVOICE* plain = dev("CRPLAIN");
    auto image = make_image(96, 0x10, static_cast<PGMIO_CONFIG_SCHEME>(3));
    // CRPLAIN's first record allows compression, so the copy may keep this flag. An element set to
    // mode 4 is then expected to come out in mode 25.
    image->set_on_chip_cmp(true);
    PGM_CHAIN_ELEMENT element;
    element.set_bitstream_mode(static_cast<PGMIO_CONFIG_SCHEME>(4));
    ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(&element, plain, image.get(), false));
    const PGMIO_BITFIELD* held = element.get_bitfield();
    ASSERT_NE(held, nullptr);
    EXPECT_NE(held, image.get());
    EXPECT_EQ(element.get_device(), plain);
    EXPECT_EQ(element.get_bitstream_mode(), static_cast<PGMIO_CONFIG_SCHEME>(25));
    const std::vector<unsigned char> before(held->get_base_address(), held->get_base_address() + held->get_byte_size());
    // Flipping every bit of byte 0 is certain to change it, so a buffer shared between the two
    // images would show up in the comparison below.
    image->get_base_address()[0] ^= 0xFF;
    image.reset();  // the caller's image goes; the element's stays
    EXPECT_EQ(std::vector<unsigned char>(held->get_base_address(), held->get_base_address() + held->get_byte_size()),
              before);
    EXPECT_EQ(before[1], 0x13);

    // A second call replaces (and releases) the element's copy with a new one
    // of the image it holds itself.
    ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(&element, plain, element.get_bitfield(), false));
    // The old copy is gone by now and only its address is compared. The addresses differ because
    // the new copy has to be made while the old one, its source, is still alive.
    EXPECT_NE(element.get_bitfield(), held);
    EXPECT_EQ(element.get_bitfield()->get_base_address()[1], 0x13);
}

TEST_F(ChainElementCreateTest, DeviceAndImageFactoryRefusesNullDeviceOrImage) {
    auto image = make_image(96, 0, static_cast<PGMIO_CONFIG_SCHEME>(3));
    PGM_CHAIN_ELEMENT element;
    // Both refusals are internal errors whose text is the failed condition, not a false return
    // value.
    EXPECT_EQ(test_support::internal_error(
                  [&] { PGM_CHAIN_ELEMENT::create_chain_element(&element, nullptr, image.get(), false); }),
              "device != NULL");
    EXPECT_EQ(test_support::internal_error(
                  [&] { PGM_CHAIN_ELEMENT::create_chain_element(&element, dev("CRPLAIN"), nullptr, false); }),
              "bitfield != NULL");
    // Checked after both calls, so neither refusal may leave a half-built image behind.
    EXPECT_EQ(element.get_bitfield(), nullptr);
}

// ------------------------------------------------------------- file factory

TEST_F(ChainElementCreateTest, EmptyPathReadsNothingAndStillBuildsTheTree) {
    SEAM_RECORDER seam;
    // The element gets a device but no path. Without a file there is no image, so bit-vector
    // generation is skipped and only the tree step runs.
    PGM_CHAIN_ELEMENT element(dev("CRPLAIN"));
    EXPECT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(&element, true, nullptr, true));
    EXPECT_EQ(seam.calls, std::vector<std::string>{"create_pcf_tree(false)"});
    EXPECT_EQ(element.get_bitfield(), nullptr);

    // A secure-device-manager element with a helper path gets the empty
    // helper image and the generator's answer.
    PGM_CHAIN_ELEMENT sdm(dev("CRSDM"));
    // The path does not have to exist. It only has to be non-empty for the element to receive a
    // helper image.
    sdm.set_helper_path(FIO_PATH("/somewhere/helper.sof"));
    seam.calls.clear();
    // A refusal by the generator has to become the factory's own result, and it also stops the
    // tree step although a tree was asked for.
    seam.bv = false;
    EXPECT_FALSE(PGM_CHAIN_ELEMENT::create_chain_element(&sdm, true, nullptr, true));
    ASSERT_NE(sdm.get_bitfield(), nullptr);
    EXPECT_EQ(sdm.get_bitfield()->get_creator(), "Programmer helper image");
    // The recorded calls do not include generate_sdm_helper_bitfield, so the image came from the
    // factory itself and not from the seam.
    EXPECT_EQ(seam.calls, std::vector<std::string>{"generate_bv_list(true)"});
}

TEST_F(ChainElementCreateTest, ObjectFileFillsTheElementAndCallsTheStepsInOrder) {
    SEAM_RECORDER seam;
    PGM_CHAIN_ELEMENT element;
    element.set_path(FIO_PATH(file("CRPLAIN", "pof")));
    // Passes false as the fourth argument, unlike most tests here, and the first recorded call
    // must carry that value. Scheme 3 is in CRPLAIN's mask.
    ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(&element, true, nullptr, false,
                                                        static_cast<PGMIO_CONFIG_SCHEME>(3)));
    EXPECT_EQ(element.get_device(), dev("CRPLAIN"));
    EXPECT_EQ(element.get_user_display_name(), "CRPLAIN");
    EXPECT_EQ(element.get_device_full_name(), "CRPLAIN");  // a known part without traits 14/17
    EXPECT_FALSE(element.is_es_pof());
    EXPECT_EQ(element.get_bitstream_mode(), static_cast<PGMIO_CONFIG_SCHEME>(3));
    ASSERT_NE(element.get_bitfield(), nullptr);
    // Seed 0x21 plus 2 times 3 is 0x27, so the bytes came from the file.
    EXPECT_EQ(element.get_bitfield()->get_base_address()[2], 0x27);
    EXPECT_NE(*element.get_filetime(), 0);
    // The bit vectors come before the tree, and a failure of the first would leave the second out.
    EXPECT_EQ(seam.calls, (std::vector<std::string>{"generate_bv_list(false)", "create_pcf_tree(false)"}));
    EXPECT_TRUE(m_recorder.records().empty());
}

TEST_F(ChainElementCreateTest, SchemeAndDeviceChecks) {
    struct CASE {
        const char* device;
        int scheme;
        bool ok;
        std::vector<unsigned> messages;
    };
    // Masks used here: CRPLAIN and CRTESKAR have bit 3, CRMODE10 has bit 10, and CRNOF2P has none
    // but is asked for scheme 0, so its only message comes from enable_f2p.
    const CASE cases[] = {
        {"CRPLAIN", 3, true, {}},
        {"CRPLAIN", 0, true, {}},    // never rejected
        {"CRPLAIN", 14, true, {}},   // never rejected
        {"CRPLAIN", 7, false, {210025}},
        {"CRPLAIN", 6, false, {210025}},
        {"CRMODE10", 6, true, {}},   // 6 and 10 share one mask
        {"CRMODE10", 10, true, {}},
        {"CRTESKAR", 3, false, {22264}},          // image mode 7 is not in the mask
        {"CRTESKAR", 7, false, {210025, 22264}},  // the prompt, and the other checks still run
        {"CRNOF2P", 0, false, {210009}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " scheme " + std::to_string(c.scheme));
        SEAM_RECORDER seam;
        m_recorder.clear();
        PGM_CHAIN_ELEMENT element;
        // Every file carries image mode 7, which is in none of the masks. Only CRTESKAR is refused
        // for it; CRPLAIN takes the same mode without a message.
        element.set_path(FIO_PATH(file(c.device, "sof", "", static_cast<PGMIO_CONFIG_SCHEME>(7))));
        EXPECT_EQ(PGM_CHAIN_ELEMENT::create_chain_element(&element, false, nullptr, true,
                                                          static_cast<PGMIO_CONFIG_SCHEME>(c.scheme)),
                  c.ok);
        EXPECT_EQ(ids(m_recorder), c.messages);
        // A refusal at this stage comes before the element is changed and before any seam call.
        // Failures in later steps behave differently and keep both device and image.
        if (!c.ok) {
            EXPECT_EQ(element.get_bitfield(), nullptr);  // nothing of the file is kept
            EXPECT_EQ(element.get_device(), nullptr);
            EXPECT_TRUE(seam.calls.empty());
        }
    }
    m_recorder.clear();
    PGM_CHAIN_ELEMENT teskar;
    teskar.set_path(FIO_PATH(file("CRTESKAR", "sof", "", static_cast<PGMIO_CONFIG_SCHEME>(7))));
    // Without an explicit scheme only the image's mode is at fault, so a single message is
    // expected, and its text names that mode.
    EXPECT_FALSE(PGM_CHAIN_ELEMENT::create_chain_element(&teskar, false, nullptr, true));
    ASSERT_EQ(m_recorder.records().size(), 1u);
    EXPECT_EQ(m_recorder.records()[0].text, "Device CRTESKAR does not support the selected mode (Active Serial).");

    // Written before the recorder is cleared and tracing is switched on, so that what is recorded
    // comes from the factory call alone.
    const std::string nof2p_file = file("CRNOF2P", "sof");
    m_recorder.clear();
    PGM_CHAIN_ELEMENT nof2p;
    nof2p.set_path(FIO_PATH(nof2p_file));
    msg_set_debug_level("PGMIO", MSG_D_LEVEL_2);
    EXPECT_FALSE(PGM_CHAIN_ELEMENT::create_chain_element(&nof2p, false, nullptr, true));
    // The debug level outlives the test and has to be put back. Only a non-fatal EXPECT stands
    // between the two calls, so this line is reached even when the check fails.
    msg_set_debug_level("PGMIO", MSG_D_LEVEL_OFF);
    bool traced = false;
    // Other trace lines are allowed; one exact match is enough.
    for (const MSG_DEBUG_RECORD& d : m_recorder.debug_records()) traced |= d.text == "F2P Automatically Disabled";
    EXPECT_TRUE(traced);
    ASSERT_EQ(m_recorder.records().size(), 1u);
    EXPECT_EQ(m_recorder.records()[0].text, "Device CRNOF2P is not supported");
}

TEST_F(ChainElementCreateTest, BitVectorGenerationAndTreeByFileKind) {
    struct CASE {
        const char* device;
        const char* kind;
        bool build_tree;
        std::vector<std::string> calls;
    };
    // An msf file skips bit-vector generation for any device shown here, and a pof file skips it
    // only when the device has the skip flag. The last two rows ask for no tree, so no tree call
    // may follow.
    const CASE cases[] = {
        {"CRPLAIN", "msf", true, {"create_pcf_tree(false)"}},
        {"CRSKIP", "pof", true, {"create_pcf_tree(false)"}},
        {"CRSKIP", "sof", false, {"generate_bv_list(true)"}},
        {"CRPLAIN", "pof", false, {"generate_bv_list(true)"}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " " + c.kind);
        SEAM_RECORDER seam;
        PGM_CHAIN_ELEMENT element;
        element.set_path(FIO_PATH(file(c.device, c.kind)));
        EXPECT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(&element, c.build_tree, nullptr, true));
        EXPECT_EQ(seam.calls, c.calls);
        EXPECT_EQ(element.get_bv_list(0), nullptr);  // a fresh element gets no list from the factory itself
    }
}

TEST_F(ChainElementCreateTest, FailingStepsAfterTheImageIsAttachedKeepDeviceAndImage) {
    for (int failing = 0; failing < 2; ++failing) {
        // Built inside the loop so that the answers start as true each time and exactly one step
        // fails per pass.
        SEAM_RECORDER seam;
        (failing == 0 ? seam.bv : seam.tree) = false;
        PGM_CHAIN_ELEMENT element;
        element.set_path(FIO_PATH(file("CRPLAIN", "sof")));
        EXPECT_FALSE(PGM_CHAIN_ELEMENT::create_chain_element(&element, true, nullptr, true));
        // By now the checks have passed and the element owns the image, so a later failure does
        // not undo it.
        EXPECT_NE(element.get_bitfield(), nullptr);
        EXPECT_EQ(element.get_device(), dev("CRPLAIN"));
        // A failed bit-vector generation skips the tree.
        EXPECT_EQ(seam.calls.size(), failing == 0 ? 1u : 2u);
    }
}

// A device smaller than the user-code field its family keeps at the
// image's end (16 bits against family 42's 32) describes no design: its file
// is refused with 210009 naming the device before the element takes the
// image, so no setter reaches the field. Nothing is thrown, the element
// holds no image, and the reader's image is freed once (the sanitizer
// checks both).
TEST_F(ChainElementCreateTest, DeviceSmallerThanItsUserCodeFieldIsRefusedBeforeTheElementTakesTheImage) {
    SEAM_RECORDER seam;
    auto element = std::make_unique<PGM_CHAIN_ELEMENT>();
    element->set_path(FIO_PATH(file("CRSHORTCODE", "sof")));
    // Created after the file has been written, so the one expected line can only come from the
    // factory call.
    MSG_RECORDER recorder;
    EXPECT_FALSE(PGM_CHAIN_ELEMENT::create_chain_element(element.get(), true, nullptr, true));
    EXPECT_EQ(test_support::message_lines(recorder),
              std::vector<std::string>{"E 210009 Device CRSHORTCODE is not supported"});
    EXPECT_EQ(element->get_bitfield(), nullptr);
    EXPECT_TRUE(seam.calls.empty());
    element.reset();
}

TEST_F(ChainElementCreateTest, PartNamesSetNamesFlagsAndEngineeringSampleMark) {
    struct CASE {
        const char* device;
        const char* part;  // the name in the file
        const char* display;
        const char* full;
        bool es_pof;
    };
    // The full name is filled only for names with a row in parts(). The display name can be
    // shorter: LX7VHN30KR262U8 shows as LX7VHN30KR262 and LX9VHN570BR83C2 as LX9VHN570BR83, while
    // CRPART14 stays whole.
    const CASE cases[] = {
        {"CRPLAIN", "CRPART14", "CRPART14", "CRPART14", true},
        {"CRPLAIN", "CRPART17", "CRPART17", "CRPART17", false},
        {"CRESDEV", "CRESDEV", "CRESDEV", "", true},  // unknown part, engineering-sample name
        {"CRSKIP", "CRSKIP", "CRSKIP", "", false},    // unknown part, production name
        {"LX3PHN30KR262", "LX7VHN30KR262U8", "LX7VHN30KR262", "LX7VHN30KR262U8", false},
        {"LX9VHN810BR83", "LX9VHN570BR83C2", "LX9VHN570BR83", "LX9VHN570BR83C2", false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.part);
        SEAM_RECORDER seam;
        PGM_CHAIN_ELEMENT element;
        element.set_path(FIO_PATH(file(c.device, "sof", c.part)));
        ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(&element, false, nullptr, true));
        // The stored name may be a part, yet the element must hold the device behind it: a file
        // naming CRPART14 gives CRPLAIN.
        EXPECT_EQ(element.get_device(), dev(c.device));
        EXPECT_EQ(element.get_user_display_name(), c.display);
        EXPECT_EQ(element.get_device_full_name(), c.full);
        EXPECT_EQ(element.is_es_pof(), c.es_pof);
        EXPECT_FALSE(element.has_npfl_child());
    }

    SEAM_RECORDER seam;
    PGM_CHAIN_ELEMENT nand;
    // The flags start out opposite to the expected result, so the checks below prove that the
    // factory clears them. The flag has_npfl_child is left alone because it has to become true.
    nand.set_has_pfl_child(true);
    nand.set_has_qpfl_child(true);
    nand.set_pfl_ip_present(true);
    nand.set_qpfl_ip_present(true);
    nand.set_npfl_ip_present(true);
    // The file is written for the device CFI_CRN but names NAND_CRN, a name the fixture does not
    // list. The factory has to resolve it to that device.
    nand.set_path(FIO_PATH(file("CFI_CRN", "sof", "NAND_CRN")));
    ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(&nand, false, nullptr, true));
    EXPECT_FALSE(nand.has_pfl_child());
    EXPECT_FALSE(nand.has_qpfl_child());
    EXPECT_TRUE(nand.has_npfl_child());
    EXPECT_FALSE(nand.get_pfl_ip_present());
    EXPECT_FALSE(nand.get_qpfl_ip_present());
    EXPECT_FALSE(nand.get_npfl_ip_present());
}

TEST_F(ChainElementCreateTest, MissingFileFoundBesideAChainDescriptionFileReplacesThePath) {
    const std::string real = file("CRPLAIN", "sof", "", static_cast<PGMIO_CONFIG_SCHEME>(3), false, "moved");
    // The folder "gone" is not created, so the path cannot be opened. A file of the same name lies
    // in the folder of the reference path.
    const std::string missing = (m_dir.path() / "gone" / "moved.sof").string();
    // Neither reference file is written. Their folder gives the place to search, and their
    // extension decides whether the element's path is replaced.
    for (const char* reference_name : {"chain.cdf", "setup.cof"}) {
        SCOPED_TRACE(reference_name);
        SEAM_RECORDER seam;
        FIO_PATH reference((m_dir.path() / reference_name).string());
        PGM_CHAIN_ELEMENT element;
        element.set_path(FIO_PATH(missing));
        ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(&element, false, &reference, true));
        const bool cdf = std::string(reference_name) == "chain.cdf";
        // Both calls succeed, but only the cdf reference stores the found path and sets the
        // auto-search mark. With the cof reference the element keeps the path it was given.
        EXPECT_EQ(element.get_path().fullpath(), cdf ? real : missing);
        EXPECT_EQ(element.get_auto_search_file(), cdf);
    }
}

TEST_F(ChainElementCreateTest, RawBinaryFileGoesToTheAnalysisWhenThePrecheckAcceptsIt) {
    // A raw binary file whose descriptor names the secure-device-manager device.
    std::vector<uint8_t> rbf = {'V', 'R', 'B', 'F', 5, 'C', 'R', 'S', 'D', 'M', 0, 1, 2, 3, 4};
    // After the four letters, the 5 is the length of the device name that follows, here CRSDM.
    test_support::write_bytes(m_dir.path() / "a.rbf", rbf);
    {
        // The inner block ends this recorder's binding before the second one, further down, is
        // made.
        SEAM_RECORDER seam;
        PGM_CHAIN_ELEMENT element;
        element.set_path(FIO_PATH((m_dir.path() / "a.rbf").string()));
        EXPECT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(&element, true, nullptr, true));
        EXPECT_EQ(seam.calls, (std::vector<std::string>{"analyze_rbf", "create_pcf_tree(false)"}));
        EXPECT_EQ(element.get_bitfield(), nullptr);  // the device-file reader never ran
        seam.calls.clear();
        // The element is used again with the analysis refusing. The factory then fails without
        // asking for a tree.
        seam.rbf = false;
        EXPECT_FALSE(PGM_CHAIN_ELEMENT::create_chain_element(&element, true, nullptr, true));
        EXPECT_EQ(seam.calls, std::vector<std::string>{"analyze_rbf"});
    }
    // A device the precheck refuses: the reader reads the file instead.
    rbf[5] = 'X';
    test_support::write_bytes(m_dir.path() / "b.rbf", rbf);
    SEAM_RECORDER seam;
    PGM_CHAIN_ELEMENT element(dev("CRPLAIN"));
    element.set_path(FIO_PATH((m_dir.path() / "b.rbf").string()));
    // The result is left unchecked, because only the route matters here: the analysis must not be
    // called.
    PGM_CHAIN_ELEMENT::create_chain_element(&element, true, nullptr, true);
    for (const std::string& call : seam.calls) EXPECT_NE(call, "analyze_rbf");
}

TEST_F(ChainElementCreateTest, RawBinaryRefusalsComeFromTheBridgesAnalysis) {
    // The production binding is the frame-generator bridge's analysis: a
    // file the precheck accepts (its descriptor names CRSDM) is refused by
    // what its analysis block says, whatever device the element held; a
    // file made for a device the analysis refuses (CRSDMNONE names no
    // control file) is refused with the name of the device found, as the
    // precheck found it, neither the block's spelling nor the device the
    // element held.
    test_support::RBF_SPEC unknown;
    unknown.device = "CRSDM";
    // No part or device of the fixture has this name, so the analysis refuses it although the
    // descriptor's device is known.
    unknown.opn = "NOSUCHPART";
    unknown.blocks = {{1, {1, 2, 3, 4}}};
    test_support::RBF_SPEC damaged = unknown;
    // Copied from the spec above with its unknown part, yet the expected message is about the
    // block. The block type is therefore reported first.
    damaged.blocks[0].type = 0;
    test_support::RBF_SPEC refused = unknown;
    refused.device = "CRSDMNONE";
    refused.opn = "crsdmnone";  // the index finds it whatever the case
    const std::string a = (m_dir.path() / "a.rbf").string();
    const std::string b = (m_dir.path() / "b.rbf").string();
    const std::string c = (m_dir.path() / "c.rbf").string();
    test_support::write_bytes(a, test_support::rbf_bytes(unknown));
    test_support::write_bytes(b, test_support::rbf_bytes(damaged));
    test_support::write_bytes(c, test_support::rbf_bytes(refused));
    // No recorder is created in this test, so the production functions run. The cast gives the
    // list one pointer type; a bare nullptr would not let it be deduced.
    for (const ZOD_AVOICE* held : {static_cast<const ZOD_AVOICE*>(nullptr), dev("CRPLAIN"), dev("CRSDM")}) {
        SCOPED_TRACE(held ? held->get_name() : "no device");
        for (const auto& [path, id, text] :
             {std::tuple<std::string, unsigned, std::string>{a, 210009u, "Device NOSUCHPART is not supported"},
              {b, 19192u, "File " + b + " is invalid - data block 1 has the unknown data type 0"},
              {c, 210009u, "Device CRSDMNONE is not supported"}}) {
            m_recorder.clear();
            PGM_CHAIN_ELEMENT element(held);
            element.set_path(FIO_PATH(path));
            EXPECT_FALSE(PGM_CHAIN_ELEMENT::create_chain_element(&element, true, nullptr, true));
            // Has to be fatal, since the lines below read record 0. It also makes sure that a
            // refusal is reported once and not again by the caller.
            ASSERT_EQ(m_recorder.records().size(), 1u);
            EXPECT_EQ(m_recorder.records()[0].id, id);
            EXPECT_EQ(m_recorder.records()[0].text, text);
            EXPECT_EQ(element.get_bitfield(), nullptr);
        }
    }
}

TEST_F(ChainElementCreateTest, IndirectJtagFileTakesTheSerialFlashLoaderHelperImage) {
    SEAM_RECORDER seam;
    const std::string jic = file("CRPLAIN", "jic", "", static_cast<PGMIO_CONFIG_SCHEME>(3), true);
    // Seed 0x90 against the 0x21 that file() uses lets the checks tell the helper's data from the
    // data of the indirect-JTAG file.
    auto helper_image = make_image(96, 0x90, static_cast<PGMIO_CONFIG_SCHEME>(3));
    // Set before the factory runs, because the recorder copies it out when the factory asks for
    // the helper's name.
    seam.helper = FIO_PATH(write_file(m_dir.path() / "sfl_crplain.sof", "CRPLAIN", "sof", *helper_image, "CRPLAIN"));

    PGM_CHAIN_ELEMENT element;
    element.set_path(FIO_PATH(jic));
    ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(&element, true, nullptr, true));
    // The helper is looked up first, since its image is the one the later steps work on.
    EXPECT_EQ(seam.calls, (std::vector<std::string>{"get_helper_filename(CRPLAIN, false, 0)", "generate_bv_list(true)",
                                                    "create_pcf_tree(false)"}));
    const PGMIO_BITFIELD* image = element.get_bitfield();
    ASSERT_NE(image, nullptr);
    // The result is put together from two files: the main data comes from the helper, and the
    // flash data from the indirect-JTAG file.
    EXPECT_EQ(image->get_base_address()[0], 0x90);  // the helper's data
    EXPECT_TRUE(image->get_sfl_flag());
    EXPECT_EQ(image->get_comment(), "file comment");
    ASSERT_NE(image->get_sec_bitfield(), nullptr);
    EXPECT_EQ(image->get_sec_bitfield()->get_base_address()[3], 0x43);  // the file's flash data
    EXPECT_EQ(element.get_helper_path().fullpath(), seam.helper.fullpath());
}

TEST_F(ChainElementCreateTest, FlashMappingWithoutARecordGetsTheDevicesFirstRecord) {
    // A flash known only to the generic flash database: its mapping is made
    // without a programming-control record.
    GFPDB_TEST_TABLE table({GFPDB_FLASH_ROW{"CRGFPQ8", 10, 8, {}, false}});
    SEAM_RECORDER seam;
    std::vector<uint8_t> bytes = test_support::read_bytes(file("CRPLAIN", "jic", "", static_cast<PGMIO_CONFIG_SCHEME>(3), true));
    // Both names are seven characters long, so the name can be overwritten in place without moving
    // anything else in the file.
    const std::string from = "CRFLASH", to = "CRGFPQ8";
    // Replaces every occurrence. The bound is written as a sum so that it also holds for a file
    // shorter than the name, where a subtraction would wrap around.
    for (size_t at = 0; at + from.size() <= bytes.size(); ++at)
        if (std::equal(from.begin(), from.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at)))
            std::copy(to.begin(), to.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    // The changed name no longer matches the stored checksum, so it is worked out again before the
    // file is read.
    pof_fixture::repair_crc(bytes);
    test_support::write_bytes(m_dir.path() / "gfp.jic", bytes);
    auto helper_image = make_image(96, 0x90, static_cast<PGMIO_CONFIG_SCHEME>(3));
    seam.helper = FIO_PATH(write_file(m_dir.path() / "sfl_crplain.sof", "CRPLAIN", "sof", *helper_image, "CRPLAIN"));

    PGM_CHAIN_ELEMENT element;
    element.set_path(FIO_PATH((m_dir.path() / "gfp.jic").string()));
    ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(&element, false, nullptr, true));
    const PGMIO_SEC_BITFIELD* sec = element.get_bitfield()->get_sec_bitfield();
    ASSERT_NE(sec, nullptr);
    EXPECT_EQ(sec->get_device_name(), "CRGFPQ8");
    ASSERT_NE(sec->get_flash_mapping(), nullptr);
    // The mapping takes the record of the file's own device, CRPLAIN, not that of the flash, which
    // has none.
    EXPECT_EQ(sec->get_flash_mapping()->get_pcf_info(),
              dev("CRPLAIN")->get_pcf_info()->get_pcf_file_info("pcf_crplain")->front());
}

TEST_F(ChainElementCreateTest, SerialFlashLoaderFailuresEmptyTheHelperPathAndKeepNothing) {
    struct CASE {
        const char* name;
        const char* device;
        bool flash;
        const char* helper_device;  // "" = no helper file
        unsigned message;
    };
    // Three ways to fail: the helper file does not exist, the file carries no flash data, and the
    // helper has 64 bits where CRPLAIN needs 96. The last two share message 210026.
    const CASE cases[] = {
        {"missing helper", "CRPLAIN", true, "", 14550},
        {"no flash data", "CRNOJICDATA", false, "CRNOJICDATA", 210026},
        {"helper of another bit count", "CRPLAIN", true, "CRSMALL", 210026},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        SEAM_RECORDER seam;
        m_recorder.clear();
        const std::string jic = file(c.device, "jic", "", static_cast<PGMIO_CONFIG_SCHEME>(3), c.flash);
        if (*c.helper_device) {
            seam.helper = FIO_PATH(file(c.helper_device, "sof", "", static_cast<PGMIO_CONFIG_SCHEME>(3), false,
                                        std::string(c.helper_device) + "_helper"));
            // Writing the helper may add messages of its own, so they are dropped before the
            // factory runs.
            m_recorder.clear();
        } else {
            seam.helper = FIO_PATH((m_dir.path() / "no_such_helper.sof").string());
        }
        PGM_CHAIN_ELEMENT element;
        // An old path is planted so that the check below shows it being emptied, not merely left
        // unset.
        element.set_helper_path(FIO_PATH("/earlier/helper.sof"));
        element.set_path(FIO_PATH(jic));
        EXPECT_FALSE(PGM_CHAIN_ELEMENT::create_chain_element(&element, true, nullptr, true));
        EXPECT_TRUE(element.get_helper_path().empty());
        EXPECT_EQ(element.get_bitfield(), nullptr);
        EXPECT_EQ(ids(m_recorder), std::vector<unsigned>{c.message});
    }
}

TEST_F(ChainElementCreateTest, MarrowickElementsRunTheIntegrityCheckWithSettingTwo) {
    // Has to be on before the factory is called, because the setting is what brings the integrity
    // check into play here.
    cfg_test_set_value("progshared_boolean_2", "on");
    for (bool tree : {true, false}) {
        SCOPED_TRACE(tree ? "with tree" : "without tree");
        SEAM_RECORDER seam;
        // The other answers stay true, so the refusal can only come from the integrity check.
        seam.mk = false;
        PGM_CHAIN_ELEMENT element;
        element.set_path(FIO_PATH(file("CRMK", "pof")));
        EXPECT_FALSE(PGM_CHAIN_ELEMENT::create_chain_element(&element, tree, nullptr, true));
        // Fatal, because back() on an empty vector is undefined. The check below then shows that
        // the integrity check runs last, with or without a tree.
        ASSERT_FALSE(seam.calls.empty());
        EXPECT_EQ(seam.calls.back(), "check_mk_integrity(true)");
    }
}

TEST_F(ChainElementCreateTest, ProductionBindingBuildsAnObjectFileAndKeepsNoLeaks) {
    // The real bit-vector list and programming-control tree: a maker device
    // with neither engine flow and with programming-control records builds
    // without a message, its control data available.
    PGM_CHAIN_ELEMENT element;
    element.set_path(FIO_PATH(file("CRPLAIN", "sof")));
    // No recorder exists here, so the real steps run. Scheme 0 passes whatever the mode mask
    // holds.
    EXPECT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(&element, true, nullptr, true,
                                                        static_cast<PGMIO_CONFIG_SCHEME>(0)));
    EXPECT_EQ(ids(m_recorder), std::vector<unsigned>{});
    ASSERT_NE(element.get_pcf_info(), nullptr);
    EXPECT_TRUE(element.get_pcf_info()->is_pcf_available());

    // The production helper lookup names a file of the helper-image folder.
    FIO_PATH path("kept?");
    PGM_CHAIN_ELEMENT::get_helper_filename(dev("CRPLAIN"), &path, false, nullptr, PGM_HELPER_DEFAULT);
    EXPECT_NE(path.fullpath().find("/programmer/helper_sofs/"), std::string::npos) << path.fullpath();
    EXPECT_EQ(path.fullpath().substr(path.fullpath().size() - 4), ".sof") << path.fullpath();
}

TEST_F(ChainElementCreateTest, ConsoleCallOnAnSramObjectFileGivesDeviceAndDisplayName) {
    SEAM_RECORDER seam;
    auto* element = new PGM_CHAIN_ELEMENT();
    element->set_path(FIO_PATH(file("CRPLAIN", "sof")));
    // Spells out the trailing arguments that other tests leave at their defaults.
    ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(element, true, nullptr, true,
                                                        static_cast<PGMIO_CONFIG_SCHEME>(0), false, false, false));
    EXPECT_EQ(element->get_device(), dev("CRPLAIN"));
    EXPECT_EQ(element->get_user_display_name(), "CRPLAIN");
    delete element;
}

TEST_F(ChainElementCreateTest, UnreadableFileFailsWithTheReadersMessage) {
    SEAM_RECORDER seam;
    test_support::write_text(m_dir.path() / "junk.sof", "not an object file");
    PGM_CHAIN_ELEMENT element;
    element.set_path(FIO_PATH((m_dir.path() / "junk.sof").string()));
    EXPECT_FALSE(PGM_CHAIN_ELEMENT::create_chain_element(&element, true, nullptr, true));
    EXPECT_FALSE(m_recorder.records().empty());
    EXPECT_EQ(element.get_bitfield(), nullptr);
    // The reader fails first, so none of the later steps may run.
    EXPECT_TRUE(seam.calls.empty());
    // A null element is a programming error and raises an internal error, unlike an unreadable
    // file, which gives a message and false.
    EXPECT_EQ(test_support::internal_error(
                  [] { PGM_CHAIN_ELEMENT::create_chain_element(nullptr, true, nullptr, true); }),
              "element != nullptr");
}

// ------------------------------------------------------------- EKP words

TEST_F(ChainElementCreateTest, EkpPathNeedsADeviceAndAMarrowickImage) {
    PGM_CHAIN_ELEMENT bare;
    // Without a device this is an internal error. The cases that follow have a device and get a
    // plain false, with the path left empty.
    EXPECT_EQ(test_support::internal_error([&] { bare.set_ekp_path(FIO_PATH("x.ekp")); }), "m_device != NULL");

    PGM_CHAIN_ELEMENT no_image(dev("CRMK"));
    EXPECT_FALSE(no_image.set_ekp_path(FIO_PATH("x.ekp")));
    EXPECT_TRUE(no_image.get_ekp_path().empty());

    SEAM_RECORDER seam;
    PGM_CHAIN_ELEMENT other;
    other.set_path(FIO_PATH(file("CRPLAIN", "pof")));
    ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(&other, false, nullptr, true));
    // CRPLAIN has 96 bits, so these 12 bytes are its whole image.
    const std::vector<unsigned char> before(other.get_bitfield()->get_base_address(),
                                            other.get_bitfield()->get_base_address() + 12);
    EXPECT_FALSE(other.set_ekp_path(FIO_PATH("x.ekp")));
    EXPECT_TRUE(other.get_ekp_path().empty());
    EXPECT_EQ(std::vector<unsigned char>(other.get_bitfield()->get_base_address(),
                                         other.get_bitfield()->get_base_address() + 12),
              before);
}

// ICB word j of the key-programming files below: four distinct bytes, the
// lowest 0xA0 + 4j.
uint32_t ekp_icb_word(uint32_t j) {
    // Word 0 is 0xA3A2A1A0. From j = 24 on the sum passes 0xFF and the masks cut it: word 31
    // starts from 0x11C and becomes 0x1F1E1D1C. The 128 bytes of the 32 words are all different,
    // so a word taken from the wrong index shows.
    const uint32_t b = 0xA0 + 4 * j;
    return (b & 0xFF) | ((b + 1) & 0xFF) << 8 | ((b + 2) & 0xFF) << 16 | ((b + 3) & 0xFF) << 24;
}

// A key-programming (EKP) file: compressed byte code for `device` with the
// three MK_ICB notes; the ICB note is a number, word 31 (ekp_icb_word)
// first, eight digits each, as the key-programming writer lays it out.
std::string write_ekp(const fs::path& file, const std::string& device) {
    std::string icb;
    // Counts down because the note is one large number with its highest word first: it begins with
    // 1F1E1D1C and ends with A3A2A1A0, 256 digits in all. The index is signed so that the loop can
    // end below zero.
    for (int j = 31; j >= 0; --j) {
        // Eight digits and the terminating zero.
        char word[9];
        std::snprintf(word, sizeof word, "%08X", unsigned(ekp_icb_word(uint32_t(j))));
        icb += word;
    }
    jbc_test::BUILDER b;
    b.note("MAX_FREQUENCY", "20000000").note("MIN_FREQUENCY", "1000").note("NOM_FREQUENCY", "10000000");
    // This name decides whether an element accepts the file.
    b.note("DEVICE", device).bool_array("init_iv_data", 16);
    b.note("MK_ICB_DATA", icb).note("MK_ICB_BACKUP_DATA", std::string(32, 'B')).note("MK_ICB_BACKUP_ADDRESS", "CCCCCC");
    const jbc_test::BYTES plain = b.build();
    std::vector<uint8_t> packed(zlib_compress_bound(plain.size()));
    // Goes in as the capacity of the buffer and comes back as the compressed length, which then
    // trims the vector.
    unsigned long n = packed.size();
    EXPECT_EQ(zlib_compress(packed.data(), &n, plain.data(), plain.size()), 0);
    packed.resize(n);
    test_support::write_bytes(file, packed);
    return file.string();
}

uint32_t word_at(const PGMIO_BITFIELD* image, uint32_t index) {
    uint32_t w = 0;
    // Copying avoids any demand on alignment. The word takes the host's byte order, and the
    // comparison with ekp_icb_word expects the lowest byte first.
    std::memcpy(&w, image->get_base_address() + 4 * index, 4);
    return w;
}

TEST_F(ChainElementCreateTest, EkpFileOfTheSameDieMovesFiveWordsAndOthersRestoreTheOwnWords) {
    struct CASE {
        const char* device;
        const char* other;
        std::vector<uint32_t> moved;  // word indices of the EKP data-block size
        uint32_t kept;                // a word index that is not moved
    };
    // Each kept index is one that the other block size would move: 4 belongs to the 128-byte
    // layout and 2 to the 64-byte one. Using the wrong size is therefore noticed.
    const CASE cases[] = {{"CRMK", "CRMK2", {0, 1, 2, 3, 10}, 4}, {"CRMK2", "CRMK", {0, 1, 4, 5, 20}, 2}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.device);
        SEAM_RECORDER seam;
        PGM_CHAIN_ELEMENT element;
        element.set_path(FIO_PATH(file(c.device, "pof")));
        ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(&element, false, nullptr, true));
        const PGMIO_BITFIELD* image = element.get_bitfield();
        ASSERT_NE(image, nullptr);
        ASSERT_GE(image->get_byte_size(), 84u);
        // Saved before any EKP file is applied, because these are the bytes that a refused file
        // has to bring back.
        const std::vector<unsigned char> own(image->get_base_address(),
                                             image->get_base_address() + image->get_byte_size());

        const std::string ekp = write_ekp(m_dir.path() / (lower(c.device) + ".ekp"), c.device);
        ASSERT_TRUE(element.set_ekp_path(FIO_PATH(ekp)));
        EXPECT_EQ(element.get_ekp_path().text(), ekp);
        // The index is the same in the file and in the image: for CRMK, word 10 becomes
        // 0xCBCAC9C8.
        for (uint32_t index : c.moved) EXPECT_EQ(word_at(image, index), ekp_icb_word(index)) << index;
        // Compares the lowest byte of the word. Had word 4 been moved, this byte would be 0xB0.
        EXPECT_EQ(image->get_base_address()[4 * c.kept], own[4 * c.kept]);

        // The list is built before the loop starts. The first refusal has to undo the words moved
        // above; the second finds the image already restored and has to leave it so.
        for (const std::string& other : {write_ekp(m_dir.path() / "other.ekp", c.other),
                                         (m_dir.path() / "missing.ekp").string()}) {
            SCOPED_TRACE(other);
            EXPECT_FALSE(element.set_ekp_path(FIO_PATH(other)));
            EXPECT_TRUE(element.get_ekp_path().empty());
            // Compares the whole image and not just the moved words. The pointer fetched earlier
            // is used again, so the words are expected to change in place.
            EXPECT_EQ(std::vector<unsigned char>(image->get_base_address(),
                                                 image->get_base_address() + image->get_byte_size()),
                      own);
        }
    }
}

TEST_F(ChainElementCreateTest, DeviceAndImageFactoryClearsCompressionTheDeviceDoesNotAllow) {
    // CRPLAIN's record allows compression and CRSKIP's does not. Both images ask for it.
    for (const char* device : {"CRPLAIN", "CRSKIP"}) {
        SCOPED_TRACE(device);
        auto image = make_image(96, 0, static_cast<PGMIO_CONFIG_SCHEME>(3));
        image->set_on_chip_cmp(true);
        PGM_CHAIN_ELEMENT element;
        ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(&element, dev(device), image.get(), true));
        EXPECT_EQ(element.get_bitfield()->is_on_chip_cmp(), std::string(device) == "CRPLAIN");
        // The flag is cleared on the element's copy, so the caller's image still asks for
        // compression.
        EXPECT_TRUE(image->is_on_chip_cmp());
    }
}

// ------------------------------------------------------------ progshared

TEST(ProgsharedHelpersTest, Crc16StepMatchesTheModbusCheckValue) {
    // The Modbus variant starts from 0xFFFF and uses the reflected polynomial 0xA001. Each step
    // takes the previous result, so the nine characters have to be fed in order.
    uint16_t crc = 0xFFFF;
    for (char c : std::string("123456789")) crc = PROGSHARED::calculate_crc16(crc, static_cast<uint8_t>(c), 8, 0xA001);
    EXPECT_EQ(crc, 0x4B37);
}

TEST(ProgsharedHelpersTest, MatchExtensionIgnoresCaseAndNeedsALastExtension) {
    EXPECT_TRUE(PROGSHARED::match_extension("/a/b/x.PMSF", ".pmsf"));
    // The extension may be given without its dot.
    EXPECT_TRUE(PROGSHARED::match_extension("x.pmsf", "pmsf"));
    // Only the last extension counts, so .gz hides the one before it. The next case does the same
    // for a dot in a folder name.
    EXPECT_FALSE(PROGSHARED::match_extension("x.pmsf.gz", ".pmsf"));
    EXPECT_FALSE(PROGSHARED::match_extension("/a.pmsf/x", ".pmsf"));
    // A name that is nothing but the extension has no stem and does not match.
    EXPECT_FALSE(PROGSHARED::match_extension(".pmsf", ".pmsf"));
    EXPECT_FALSE(PROGSHARED::match_extension("x.msf", ".pmsf"));
}

}  // namespace

}  // namespace chain_element_create_test
