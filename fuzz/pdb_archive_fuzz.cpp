// Fuzz target of the device-database archives as vellum reads them: the
// input is taken as a whole archive image, and its root segment is read as a
// programming-control cache (root PGMIO_PCF_ENTRY) and as an adapter
// database (root PGMIO_ADAPTER_ENTRY), its ".seu" segment as a sensitivity
// definition of either kind (PGMIO_SENSITIVITY_DEFINITION_NPCF, _PCF). Every failure must be a
// TESSALY_EXCEPTION carrying a PDB_ERRC with nothing leaked; an internal
// error stops the run and counts as a finding. Whatever reads must write
// again, and that encoding must read back to the same bytes.
//
// Seeds in fuzz/corpus/pdb_archive/ are written by this file when built with
// -DPDB_ARCHIVE_FUZZ_SEEDS (a main that takes the output folder).
#include <cstdint>
#include <string>
#include <vector>

#include "pdb_fuzz_support.h"
#include "persistdb/persistdb.h"
#include "pgm_bit_array.h"
#include "pgmio_adapter_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_pcf_data_server_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_sensitivity_export.h"

namespace pdb_archive_fuzz {

namespace {

// Puts one byte image through four typed reads, and each read that succeeds goes on to an encode,
// decode, encode round whose two encodings are compared. The four root callbacks tie a root type
// name to a class. The fuzz entry decodes through them and the seed main encodes through them, so
// both sides agree on the names. In the seed build, the full_* functions make densely filled
// objects, main writes them into new archives and saves the images, and the objects are freed only
// after the last write.
const std::string SEU = ".seu";

// Each callback captures only a pointer to a string literal, which lives as long as the program,
// so these constants can serve any number of reads and writes.
const auto PCF_ROOT = pdb_fuzz::root_of<PGMIO_PCF_ENTRY>("PGMIO_PCF_ENTRY");
const auto ADAPTER_ROOT = pdb_fuzz::root_of<PGMIO_ADAPTER_ENTRY>("PGMIO_ADAPTER_ENTRY");
const auto NPCF_ROOT = pdb_fuzz::root_of<PGMIO_SENSITIVITY_DEFINITION_NPCF>("PGMIO_SENSITIVITY_DEFINITION_NPCF");
const auto PCF_DEFINITION_ROOT =
    pdb_fuzz::root_of<PGMIO_SENSITIVITY_DEFINITION_PCF>("PGMIO_SENSITIVITY_DEFINITION_PCF");

}  // namespace

// One opened archive serves all four reads. A refused read returns from its own read_and_rewrite
// call, so a root segment rejected as a PGMIO_PCF_ENTRY is still tried as a PGMIO_ADAPTER_ENTRY,
// and the ".seu" reads still run. Findings abort inside the helper, so reaching the end means
// there was none.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PDB_ARCHIVE archive;
    archive.open_bytes(data, size);
    pdb_fuzz::read_and_rewrite<PGMIO_PCF_ENTRY>(archive, "", PCF_ROOT, "PGMIO");
    pdb_fuzz::read_and_rewrite<PGMIO_ADAPTER_ENTRY>(archive, "", ADAPTER_ROOT, "PGMIO");
    pdb_fuzz::read_and_rewrite<PGMIO_SENSITIVITY_DEFINITION_NPCF>(archive, SEU, NPCF_ROOT, "PGMIO");
    pdb_fuzz::read_and_rewrite<PGMIO_SENSITIVITY_DEFINITION_PCF>(archive, SEU, PCF_DEFINITION_ROOT, "PGMIO");
    return 0;
}

}  // namespace pdb_archive_fuzz

#ifdef PDB_ARCHIVE_FUZZ_SEEDS
using namespace pdb_archive_fuzz;
namespace {

// A programming-control record that reaches every sub-record.
PGMIO_PCF_FILE_INFO* full_record() {
    // Counts and the arrays they describe are set separately here, with nothing to tie them
    // together: whoever adds an element must raise the matching m_n_ or size member too, or the
    // writer is told a wrong length.
    auto* info = new PGMIO_PCF_FILE_INFO;
    info->m_n_fields = 1;
    info->m_data_fields = new PGMIO_PCF_FIELD_LIST{new PGMIO_PCF_FIELD(0, 0, 64, 4, 0xFFFFFFFF, 0, 0)};
    info->m_n_sid_values = 2;
    info->m_sid_length = 2;
    // Two values of two words each: 2 * 2 = 4 array elements.
    info->m_sid_values = new uint16_t[4]{1, 2, 3, 4};
    // One entry per sid value, so the length follows m_n_sid_values. The empty parentheses
    // value-initialise both entries; only the second then gets a flag value.
    info->m_parameters = new PGMIO_PCF_PARAMETERS[2]();
    info->m_parameters[1].flags = 7;
    info->m_f2p_constants = new PGMIO_F2P_CONSTANTS(64, 0x11, 16, "cfgdev", 4, 256, 8);
    const uint16_t rows[2] = {3, 9};
    info->m_spare_row_constants = new PGMIO_SPARE_ROW_CONSTANTS(2, rows, 64);
    info->m_jtag_constants = new PGMIO_JTAG_CONSTANTS(4, 32, 1, nullptr, 2);
    info->m_device_constants = new PGMIO_DEVICE_CONSTANTS(1, 2, true, true, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                                          new PGMIO_GIA_MASK_LIST{PGMIO_GIA_MASK(4, 0xF0)});
    info->m_n_exceptions = 1;
    info->m_exception_list = new PGMIO_PCF_EXCEP_LIST{new PGMIO_PCF_EXCEP(1, 2, 3, 4)};
    info->m_n_jedec_fields = 1;
    info->m_jedec_list = new PGMIO_PCF_JEDEC_LIST{new PGMIO_PCF_JEDEC(1, 2, 3, 4, 5, 6)};
    info->m_sequence_length = 3;
    info->m_sequence = new uint16_t[3]{9, 8, 7};
    info->m_options_list = new PGMIO_PCF_OPTIONS_LIST{
        new PGMIO_PCF_OPTIONS(PGMIO_PCF_OPTIONS_ENUM(4), 0, 9, false, 0xFF, 0),
        new PGMIO_PCF_OPTIONS(PGMIO_PCF_OPTIONS_ENUM(5), 9, 7, true, 0x7F, 9)};
    // The size counts pairs, not integers: 2 entries take 4 elements in the table below.
    info->m_data_position_table_size = 2;
    info->m_data_position_table = new int32_t[4]{1, 2, 3, 4};
    info->m_pgmio_ptag_list_map["pof"] = {1, 2, 3};
    // The assignment creates the key with an empty list, so the seed holds a map entry without
    // elements beside one with three.
    info->m_pgmio_ptag_list_map["sof"] = {};
    info->m_usercode_list = new PGMIO_USERCODE_LIST{new PGMIO_USERCODE_INFO(1, 2, 3, 4)};
    info->m_galloch_constants = new PGMIO_GALLOCH_CONSTANTS_LIST{
        new PGMIO_GALLOCH_CONSTANTS(0x10, 0xFFFF, 2, new uint32_t[2]{0, 0x8000}, 0x21)};
    const uint32_t siid[2] = {0x89, 0x18};
    info->m_cfi_constants = new PGMIO_CFI_CONSTANTS_LIST{new PGMIO_CFI_CONSTANTS(siid, "flash")};
    info->m_n_eram_locations = 1;
    info->m_eram_locations = new PGMIO_ERAM_LOCATIONS[1]{PGMIO_ERAM_LOCATIONS(1, 2, 3, 4, 5, 6)};
    info->m_asc_info = new PGMIO_ASC_INFO;
    info->m_redundancy_info = new PGMIO_ARM_REDUNDANCY;
    info->m_redundancy_info->m_n_spare_rows = 1;
    info->m_rdl_constants = new PGMIO_RENDLE_CONSTANTS;
    // The leading 1 is the length shared by the three arrays, which hold one element each.
    info->m_internal_flash_constant =
        new PGMIO_INTERNAL_FLASH_CONSTANTS(1, new uint32_t[1]{1}, new uint32_t[1]{2}, new uint32_t[1]{3});
    info->m_n_lutram_map = 2;
    info->m_lutram_map_offset = new int32_t[2]{-1, 5};
    info->m_soc_iocsr_infos = new PGMIO_SOC_IOCSR_LIST{new PGMIO_SOC_IOCSR_INFO(0, 99, true)};
    info->m_strict_preservation_info = new PGMIO_PRESERVATION_INFO(12);
    return info;
}

// Builds an 8 by 8 scheme with one block definition and one block placed from it, and hands the
// scheme to the definition. Nothing else in this program deletes the scheme.
PGMIO_SENSITIVITY_DEFINITION_NPCF* full_definition() {
    auto* scheme = new PGMIO_SENSITIVITY_SCHEME;
    scheme->m_rows = 8;
    scheme->m_cols = 8;
    scheme->m_always_rects = {PGMIO_SENSITIVITY_RECT(0, 0, 1, 1)};
    scheme->m_skip_columns = {PGMIO_SENSITIVITY_RECT(0, 7, 7, 7)};
    PGMIO_SENSITIVITY_BLOCK_DEFINITION ram("ram", 2, 2);
    ram.m_rects = {PGMIO_SENSITIVITY_RECT(0, 0, 1, 1)};
    // The rectangle must exist before it can be given a link, and both steps must come before the
    // block definition is put into the scheme, because the braced list there copies ram as it
    // stands.
    ram.m_rects[0].m_links = {0};
    scheme->m_block_definitions = {ram};
    // The name repeats that of the definition above. With both corners counted, 4 to 5 spans two
    // cells each way, which matches the 2 by 2 definition.
    scheme->m_blocks = {PGMIO_SENSITIVITY_BLOCK("ram", 4, 4, 5, 5)};
    auto* d = new PGMIO_SENSITIVITY_DEFINITION_NPCF(scheme);
    d->m_frames = 2;
    d->m_bdata_to_boffset = {0, 1};
    // Two inner lists, the second of them empty, so a nested list without elements is written as
    // well.
    d->m_offset_map = {{1, 0}, {}};
    return d;
}

// The two mappings differ only in their adapter number, which is used both in the constructor and
// as the map key; the two uses must stay equal. The per-device maps use only devices 1 and 2, the
// ones the mapping is constructed with.
PGMIO_ADAPTER_ENTRY* full_adapters() {
    auto* entry = new PGMIO_ADAPTER_ENTRY;
    for (int adapter : {36, 40}) {
        auto* m = new PGMIO_ADAPTER_MAPPING(DEV_PKG_ENUM(adapter), {DEV_DEVICE_ENUM(1), DEV_DEVICE_ENUM(2)}, 8);
        m->m_exc_chn_list = {1, 2};
        m->m_channel_pin_pair_list = {PGMIO_CHANNEL_PIN_PAIR("A1", 1)};
        m->m_compatible_list = {PGMIO_DIE_PKG_PAIR(DEV_DEVICE_ENUM(3), 16)};
        m->m_dev_channel_map[DEV_DEVICE_ENUM(1)] = new PGMIO_CHANNEL_PIN_LIST{PGMIO_CHANNEL_PIN_PAIR("B2", 2)};
        // The null second element makes the seed cover a list with a missing object; the list
        // below covers one with no elements at all.
        m->m_sdin_map[DEV_DEVICE_ENUM(1)] = new PGMIO_PIN_BIT_MASK_LIST{new PGMIO_PIN_BIT_MASK(1, 2), nullptr};
        m->m_rdo_sdo_map[DEV_DEVICE_ENUM(2)] = new PGMIO_PIN_BIT_MASK_LIST{};
        entry->m_adapter_map[adapter] = m;
    }
    return entry;
}

}  // namespace

// Writes the seed corpus into the folder given as argument.
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    // read_and_rewrite passes this same extension, so the segments are written and read under the
    // same names.
    const std::string ext = PDB_DDB_SEG_BASE::extension;
    auto save = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        pdb_fuzz::save_seed(dir, name, bytes);
    };

    // A device's archive: the programming-control cache and its definition.
    PGMIO_PCF_ENTRY* pcf = new PGMIO_PCF_ENTRY;
    // A filled record is followed by a default one, so a single list covers both extremes.
    pcf->m_file_info = new PGMIO_PCF_FILE_INFO_LIST{full_record(), new PGMIO_PCF_FILE_INFO};
    PGMIO_SENSITIVITY_DEFINITION_NPCF* definition = full_definition();
    PDB_ARCHIVE device;
    device.open_bytes(nullptr, 0);
    pdb_write_ptr(device, "", ext, PCF_ROOT, pcf, 0, 7, 0);
    // Goes into the same archive as the root segment, so this one seed feeds both the root and the
    // ".seu" reads.
    pdb_write_ptr(device, SEU, ext, NPCF_ROOT, definition, 0, 7, 0);
    save("device_pcf_and_seu", device.bytes());
    // Keeps the first third, rounded down: an image of 1000 bytes is cut to 333.
    std::vector<uint8_t> cut(device.bytes().begin(), device.bytes().begin() + long(device.bytes().size() / 3));
    save("truncated", cut);

    PGMIO_ADAPTER_ENTRY* adapters = full_adapters();
    PDB_ARCHIVE adapter_db;
    adapter_db.open_bytes(nullptr, 0);
    pdb_write_ptr(adapter_db, "", ext, ADAPTER_ROOT, adapters, 0, 7, 0);
    save("adapter_db", adapter_db.bytes());

    // Lives on the stack and is passed by address, so it must not join the deletes at the end.
    PGMIO_PCF_ENTRY empty;
    PDB_ARCHIVE e;
    e.open_bytes(nullptr, 0);
    pdb_write_ptr(e, "", ext, PCF_ROOT, &empty, 0, 7, 0);
    save("empty_entry", e.bytes());

    PDB_ARCHIVE n;
    n.open_bytes(nullptr, 0);
    // The root callback takes a pointer to a typed pointer, so the null has to sit in a variable
    // of the right type. If such a root reads back as null, the deletes in read_and_rewrite do
    // nothing.
    PGMIO_SENSITIVITY_DEFINITION_NPCF* none = nullptr;
    pdb_write_ptr(n, SEU, ext, NPCF_ROOT, none, 0, 7, 0);
    save("null_definition", n.bytes());

    // The writes above read these objects through plain pointers, so they are freed only now.
    delete pcf;
    delete definition;
    delete adapters;
    return 0;
}
#endif
