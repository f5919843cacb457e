// The unified JTAG engine's algorithm element of a chain element: its JTAG
// identity and fuse banks, the operation keys chosen from the element's
// files, the database flags of each key with the configuration data of a
// configuration key, and the data of the element's main type (QSPI or
// SD/MMC flash image, signing keys, fuse file, compact certificate).
//
// Bad input refuses the element: a catalog message is posted and
// create_pgmalgo_element returns null without appending anything. Internal
// errors stay for library and installation data. Key and certificate bytes
// are wiped before their buffers are released; traces give paths and sizes
// only.
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "basekit/basekit.h"
#include "devicedb/devicedb.h"
#include "devinfo/devinfo.h"
#include "heapkit/heapkit.h"
#include "imageasm/imageasm.h"
#include "partnames/partnames.h"
#include "pathkit/fio_extension.h"
#include "pathkit/pathkit.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_compact_cert_writer_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_format.h"
#include "pgmio_fuse_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_jtag_unified_engine_export.h"
#include "pgmio_jam_internal.h"
#include "pgmio_jtag_unified_engine_internal.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_rbf_file_writer.h"
#include "prefstore/prefstore.h"
#include "progshared/progshared.h"

namespace {

// Bits the engine adds to a key's database flags.
constexpr uint32_t k_flag_no_conf_done_check = 0x01000000u;  // bit 24
constexpr uint32_t k_flag_sdm_only_helper = 0x04000000u;     // bit 26
constexpr uint32_t k_flag_vab = 0x00040000u;                  // bit 18

constexpr const char* k_corrupt_input =
    "The file is corrupted or not supported for program operation on target device.";

// Posts 22100 for an input file the element cannot use.
void post_invalid_input(const std::string& extension, const std::string& path) {
    pgmio_post(pgmio_msg_e_invalid_input_file(extension, path, k_corrupt_input));
}

// The family name of operation keys: the database's text for families 1 to
// 73; "GENERIC" for any other number and for a family without a text.
std::string key_family_name(DEV_FAMILY_ENUM family) {
    const int32_t value = static_cast<int32_t>(family);
    if (value < 1 || value > 73) return "GENERIC";
    std::string name = dstr_get_debug_string(family);
    return name.empty() ? std::string("GENERIC") : name;
}

// A buffer of `n_bytes` zeroed bytes (one at least) kept in `buffers`,
// which the engine releases with free() at its end. It is owned from its
// allocation on: a failed growth of the list frees it.
unsigned char* kept_buffer(std::vector<unsigned char*>& buffers, size_t n_bytes) {
    std::unique_ptr<unsigned char, decltype(&std::free)> buffer(
        static_cast<unsigned char*>(std::calloc(n_bytes != 0 ? n_bytes : 1, 1)), &std::free);
    if (buffer == nullptr) throw std::bad_alloc();  // memory, not an internal error
    buffers.push_back(buffer.get());
    return buffer.release();
}

std::string key_prefix(const std::string& family, PGMALGO_ENGINE_TYPE type) {
    return family + ":" + PGMALGO_STRING::get_engine_type_name(type) + ":";
}

// The extension of `path`, lower-cased, with a trailing ".gz" of a
// compressed programming file taken off first: "x.SOF.gz" gives "sof".
std::string root_extension(const FIO_PATH& path) {
    std::string name = stl_tolower_copy(path.filename());
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0) name.resize(name.size() - 3);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// Bytes handed out with new[] that may hold key material: wiped before
// they are released.
struct SECRET_BYTES {
    unsigned char* data = nullptr;
    size_t size = 0;
    SECRET_BYTES() = default;
    SECRET_BYTES(unsigned char* d, size_t n) : data(d), size(n) {}
    SECRET_BYTES(const SECRET_BYTES&) = delete;
    SECRET_BYTES& operator=(const SECRET_BYTES&) = delete;
    SECRET_BYTES(SECRET_BYTES&& other) noexcept : data(std::exchange(other.data, nullptr)), size(other.size) {}
    ~SECRET_BYTES() { reset(); }
    void reset() {
        if (data != nullptr) {
            OPENSSL_cleanse(data, size);
            delete[] data;
        }
        data = nullptr;
        size = 0;
    }
    unsigned char* release() { return std::exchange(data, nullptr); }
};

// The first programming-control record of a flash device when it has one
// with a data field (the bit count lives there); null otherwise.
const PGMIO_PCF_FILE_INFO* flash_record_with_data(const ZOD_AVOICE* flash) {
    PGM_PCF_CONTAINER* container = flash->get_pcf_info();
    if (container == nullptr || !container->is_pcf_file_info_exists(flash->get_pcf())) return nullptr;
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = container->get_pcf_file_info(flash->get_pcf());
    if (records == nullptr || records->empty() || records->front() == nullptr) return nullptr;
    const PGMIO_PCF_FIELD_LIST* fields = records->front()->get_data_fields();
    if (fields == nullptr || fields->empty()) return nullptr;
    return records->front();
}

PGMALGO_FUSE_INFO to_algo_fuse(const PGMIO_FUSE_INFO& f) {
    return PGMALGO_FUSE_INFO(f.get_bank(), f.get_start_row(), f.get_row_count(), f.get_row_hidden());
}

// The bytes of block-8 child i of a flash image (the mapping counts bits; a
// trailing partial byte is a byte of its own).
uint64_t child_bytes(const PGM_CHAIN_ELEMENT* element, uint32_t i) {
    const uint64_t bits = element->get_child_qword_bitstream_size(i, 8);
    return bits / 8 + (bits % 8 != 0 ? 1 : 0);
}

}  // namespace

// ---- Operation keys ---------------------------------------------------------

bool PGMIO_JTAG_UNI_ENGINE::get_operation_keys(std::map<std::string, PGMALGO_ENGINE_TYPE>* keys,
                                               PGM_CHAIN_ELEMENT* element, unsigned int op_mask) {
    const ZOD_AVOICE* device = element->get_device();
    const std::string family = key_family_name(device->get_user_family_type());
    keys->clear();

    if (cfg_get_int_value("pgm_uni_engine_test_device_pos", -1) == element->get_position()) {
        PGMALGO::gen_operation_keys(1, key_prefix("GENERIC", PGMALGO_ENGINE_TYPE_TEST), PGMALGO_ENGINE_TYPE_TEST,
                                    keys);
        return true;
    }

    // The configuration image (or its helper image): a root key.
    const bool has_helper = !element->get_helper_path().fullpath().empty();
    const FIO_PATH& root = has_helper ? element->get_helper_path() : element->get_path();
    const std::string root_ext = "." + root_extension(root);
    if (gen_strcmp(root_ext.c_str(), FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_SOF).c_str()) == 0 ||
        gen_strcmp(root_ext.c_str(), FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_RBF).c_str()) == 0) {
        pgmio_debug(2, "root mask = 0x%08x, file = %s", 1u, root.filename().c_str());
        PGMALGO::gen_operation_keys(1, key_prefix(family, PGMALGO_ENGINE_TYPE_SRAM), PGMALGO_ENGINE_TYPE_SRAM, keys);
    }

    // A QSPI or SD/MMC flash behind the device.
    if (element->get_n_children(8) != 0) {
        const ZOD_AVOICE* flash = element->get_sec_device(0);
        const int32_t flash_family = flash != nullptr ? static_cast<int32_t>(flash->get_user_family_type()) : 0;
        if (flash_family == 10 || flash_family == 56) {
            const PGMALGO_ENGINE_TYPE type = flash_family == 10 ? PGMALGO_ENGINE_TYPE_QSPI : PGMALGO_ENGINE_TYPE_SDMMC;
            FIO_PATH shown = element->get_path();
            if (!has_helper) element->get_child_filename(0, shown);
            pgmio_debug(2, "flash mask = 0x%08x, file = %s", op_mask, shown.filename().c_str());
            PGMALGO::gen_operation_keys(op_mask, key_prefix(family, type), type, keys);
        }
    }

    // A partial-reconfiguration file.
    const std::string pr_name = element->get_prpof().filename();
    if (!pr_name.empty()) {
        pgmio_debug(2, "pr   mask = 0x%08x, file = %s", 1u, pr_name.c_str());
        PGMALGO::gen_operation_keys(1, key_prefix(family, PGMALGO_ENGINE_TYPE_PR), PGMALGO_ENGINE_TYPE_PR, keys);
    }

    // A fuse, signing-key or compact-certificate file.
    const FIO_PATH& fuse_path = element->get_fuse_path(0);
    const std::string fuse_name = fuse_path.filename();
    const std::string fuse_ext = fuse_path.extension();
    uint32_t fuse_mask = element->get_fuse_operation_mask();
    if (fuse_mask == 0) fuse_mask = fio_get_extension_type(fuse_ext) == FIO_EXT_CCERT ? 1u : 7u;
    pgmio_debug(2, "fuse mask = 0x%08x, file = %s, ext = %s", fuse_mask, fuse_name.c_str(), fuse_ext.c_str());
    if (fuse_name.empty()) return true;

    // The extensions are compared as written: "x.Fuse" is no fuse file.
    const bool volatile_key = element->get_configure_volatile_security_key();
    PGMALGO_ENGINE_TYPE type;
    if (fuse_ext == "ccert") {
        size_t size = 0;
        unsigned char* read = PROGSHARED::pgm_open_input_bin_file(fuse_path.fullpath(), size);
        const SECRET_BYTES bytes(read, size);
        const uint32_t cert_type =
            bytes.data != nullptr ? static_cast<uint32_t>(PGMIO_COMPACT_CERT_WRITER::get_compact_cert_type(
                                        bytes.data, static_cast<unsigned long>(size)))
                                  : 0u;
        type = cert_type == 10 ? PGMALGO_ENGINE_TYPE_CCERT_DEVICE : PGMALGO_ENGINE_TYPE_CCERT;
    } else if (fuse_ext == "hky") {
        type = volatile_key ? PGMALGO_ENGINE_TYPE_HKY_VOLATILE : PGMALGO_ENGINE_TYPE_HKY;
    } else if (fuse_ext.compare(0, 4, "fuse") == 0) {
        type = volatile_key ? PGMALGO_ENGINE_TYPE_FUSE_VOLATILE : PGMALGO_ENGINE_TYPE_FUSE;
    } else {
        pgmio_post(pgmio_msg_e_unsupported_file_extension(fuse_path.fullpath()));
        return false;
    }
    PGMALGO::gen_operation_keys(fuse_mask, key_prefix(family, type), type, keys);
    return true;
}

// ---- The algorithm element ------------------------------------------------------

PGMALGO_ELEMENT* PGMIO_JTAG_UNI_ENGINE::create_pgmalgo_element(PGM_CHAIN_ELEMENT* element, unsigned int op_mask,
                                                               bool skip) {
    if (element == nullptr) UNI_ENGINE_INTERNAL_ERROR("element");
    const ZOD_AVOICE* device = element->get_device();

    // JTAG identity: the device's id codes, then the part's subdevice code.
    PGMALGO_JTAG_INFO jtag(device->ir_length());
    if (const PGM_JTAG_INFO* info = device->jtag_info(); info != nullptr) {
        for (uint32_t i = 0; i < info->n_idcodes(); ++i) {
            const PGM_IDCODE id = info->idcode(i);
            jtag.add_idcode(id.value, id.mask, false);
        }
    }
    const DEV_PART_MANAGER parts;
    const DEV_PART_ENUM part = parts.get_part_enum_by_string(element->get_device_full_name());
    if (part != DEV_PART_GENERIC && part != DEV_PART_INVALID && part < DEV_PART_MAX)
        jtag.add_idcode(parts.get_subdevice_id_code_of(part), parts.get_subdevice_id_mask_of(part), true);

    // Memory that cannot be had is std::bad_alloc, never an internal error.
    auto algo = std::make_unique<PGMALGO_ELEMENT>(device->get_user_family_type(), device->get_die_type(), jtag,
                                                  static_cast<uint32_t>(m_algo_elements.size()), 0, nullptr);

    // Fuse banks of the device.
    PGMIO_FUSE* fuse = element->get_fuse_info();
    fuse->init(device);
    for (uint32_t c = 0; c < fuse->get_fuse_bank_count(); ++c) {
        uint32_t bank = 0, start_row = 0, row_count = 0;
        unsigned char *bv = nullptr, *write_mask = nullptr, *read_mask = nullptr;
        if (!fuse->get_fuse_bank_info(c, bank, start_row, row_count, &bv, &write_mask, &read_mask))
            UNI_ENGINE_INTERNAL_ERROR(
                "element->get_fuse_info()->get_fuse_bank_info(c, bank, start_row, row_count, &bv, &write_mask, "
                "&read_mask)");
        if (row_count == 0) UNI_ENGINE_INTERNAL_ERROR("row_count > 0");
        algo->add_fuse_bank_info(PGMALGO_FUSE_BANK_INFO(bank, start_row, row_count, bv, write_mask, read_mask));
    }

    if (!skip && cfg_is_on("pgm_tk_enable", true)) {
        std::map<std::string, PGMALGO_ENGINE_TYPE>* keys = algo->get_engine_key_to_type_map();
        if (!get_operation_keys(keys, element, op_mask)) return nullptr;

        MAIN_KEYS main;
        const bool has_helper = !element->get_helper_path().fullpath().empty();
        const bool sdm_only = element->get_helper_path().filename() == "sdm_only.sof";
        const bool skip_conf_done =
            pgmio_get_named_bool(element->get_bitasm_device_info()->named_bools, "skip_conf_done_check", nullptr,
                                 true, false);
        const bool vab = element->is_support_vab();
        for (const auto& [key, type] : *keys) {
            pgmio_debug(2, "UNI_ENGINE: \t+ %s (%s)", key.c_str(), PGMALGO_STRING::get_engine_type_name(type));
            const std::unique_ptr<PGMALGO_DB_INFO> db(PGMALGO::get_algo_db_info(key));
            uint32_t flags = db ? db->get_flags() : 0u;
            if (has_helper || skip_conf_done || type == PGMALGO_ENGINE_TYPE_HPS) flags |= k_flag_no_conf_done_check;
            if (sdm_only) flags |= k_flag_sdm_only_helper;
            if (vab) flags |= k_flag_vab;
            if ((flags & PGMALGO_DB_FLAG_MAIN) != 0) {
                // The data switch: on once any main key needs data.
                main.seen = true;
                main.data = main.data || (flags & PGMALGO_DB_FLAG_DATA) != 0;
                main.flags |= flags;
                main.type = type;
            } else if (type == PGMALGO_ENGINE_TYPE_SRAM && (flags & PGMALGO_DB_FLAG_DATA) != 0) {
                if (!attach_config_data(element, algo.get(), flags)) return nullptr;
            }
        }
        if (main.seen && !attach_main_data(element, algo.get(), main)) return nullptr;
    }

    m_algo_elements.push_back(algo.get());
    return algo.release();
}

// The configuration data of a configuration key: the library's emulation
// bitstream when it offers one, else the element's bitstream (pad bits
// first), which the engine keeps. A CvP element also gets its core
// bitstream written beside the output. False after a posted message.
bool PGMIO_JTAG_UNI_ENGINE::attach_config_data(PGM_CHAIN_ELEMENT* element, PGMALGO_ELEMENT* algo, uint32_t flags) {
    unsigned char* data = nullptr;
    uint32_t n_bytes = 0;
    unsigned char* emu = nullptr;
    uint32_t emu_n_bytes = 0;
    if (PGMALGO::create_emu_bitstream(&emu, &emu_n_bytes) && emu != nullptr && emu_n_bytes > 0) {
        // The engine's buffers are released with free(); the library's
        // come from new[].
        std::unique_ptr<unsigned char[]> library(emu);
        data = kept_buffer(m_buffers, emu_n_bytes);
        std::memcpy(data, emu, emu_n_bytes);
        n_bytes = emu_n_bytes;
    } else {
        delete[] emu;
    }

    if (data == nullptr) {
        const bool cvp = element->get_cvp_pcie_enabled_flag();
        // The core parts are copies made for this call, released on every
        // way out (a failed allocation below included).
        std::deque<PGMIO_BIT_VECTOR*> core;
        struct RELEASE_CORE {
            std::deque<PGMIO_BIT_VECTOR*>& parts;
            ~RELEASE_CORE() {
                for (PGMIO_BIT_VECTOR* v : parts) delete v;
            }
        } release_core{core};
        const uint32_t pad_bits = element->get_device()->get_info()->uni_engine_pad_bits;
        bool status = false;
        PGMIO_BIT_VECTOR* bit_vector = PGMIO_F2P::create_concatenated_bitstream(
            element, &status, true, true, pad_bits, static_cast<PGMIO_CONFIG_SCHEME>(0), cvp, cvp ? &core : nullptr);
        if (!status || bit_vector == nullptr) {
            delete bit_vector;
            const FIO_PATH& path = element->get_path();
            post_invalid_input(path.extension(), path.fullpath());
            return false;
        }
        // Owned until the engine's list holds it.
        std::unique_ptr<PGMIO_BIT_VECTOR> owned(bit_vector);
        m_bit_vectors.push_back(bit_vector);
        owned.release();
        if ((bit_vector->get_bit_size() % 8) != 0) UNI_ENGINE_INTERNAL_ERROR("!(bit_vector->get_bit_size() % 8)");
        if (bit_vector->get_bit_size() / 8 > 0xFFFFFFFFu) UNI_ENGINE_INTERNAL_ERROR("n_bytes <= 0xFFFFFFFF");
        data = bit_vector->get_base_address();
        n_bytes = static_cast<uint32_t>(bit_vector->get_bit_size() / 8);

        bool written = true;
        if (cvp && !core.empty() && !m_output_path.empty()) {
            std::unique_ptr<PGMIO_BIT_VECTOR> joined(PGMIO_BIT_VECTOR::reverse_byte_stitch(core, false));
            if (!joined) UNI_ENGINE_INTERNAL_ERROR("core_bit_vector");
            const std::string core_path = pgmio_jam_core_rbf_path(FIO_PATH(m_output_path), m_chain, element);
            pgmio_debug(2, "UNI_ENGINE: JAM/SVF: core bitstream %s", core_path.c_str());
            written = pgmio_write_rbf_file(FIO_PATH(core_path), joined.get(), false, 0, 0);
        }
        if (!written) return false;
    }

    algo->m_bv = data;
    algo->m_n_bytes = n_bytes;
    algo->m_flags = flags;
    const std::deque<PGMIO_BIT_VECTOR*>* bv_list = element->get_bv_list(0);
    pgmio_debug(2, "UNI_ENGINE: JAM/SVF: element bv_list size %zu", bv_list != nullptr ? bv_list->size() : size_t{0});
    pgmio_debug(2, "UNI_ENGINE: JAM/SVF: element bv n_bytes   %d", static_cast<int>(n_bytes));
    pgmio_debug(2, "UNI_ENGINE: JAM/SVF: element bv addr      %p", static_cast<void*>(data));
    return true;
}

// ---- Main-type data -------------------------------------------------------------

bool PGMIO_JTAG_UNI_ENGINE::attach_main_data(PGM_CHAIN_ELEMENT* element, PGMALGO_ELEMENT* algo,
                                             const MAIN_KEYS& main) {
    switch (main.type) {
        case PGMALGO_ENGINE_TYPE_QSPI:
            return attach_qspi_data(element, algo, main);
        case PGMALGO_ENGINE_TYPE_HKY_VOLATILE:
        case PGMALGO_ENGINE_TYPE_HKY:
            return !main.data || attach_key_data(element, algo);
        case PGMALGO_ENGINE_TYPE_FUSE_VOLATILE:
        case PGMALGO_ENGINE_TYPE_FUSE:
            return !main.data || attach_fuse_data(element, algo);
        case PGMALGO_ENGINE_TYPE_CCERT:
            return !main.data || attach_ccert_data(element, algo);
        case PGMALGO_ENGINE_TYPE_CCERT_DEVICE:
            pgmio_post(pgmio_msg_e_device_has_no_jamsvf_support(element->get_device()->get_name()));
            return false;
        case PGMALGO_ENGINE_TYPE_SDMMC:
            return attach_sdmmc_data(element, algo, main);
        default:
            return true;
    }
}

// A QSPI flash image: the flash's byte count from its first programming-
// control record, the data a copy of the secondary image when the data
// switch is on.
bool PGMIO_JTAG_UNI_ENGINE::attach_qspi_data(PGM_CHAIN_ELEMENT* element, PGMALGO_ELEMENT* algo,
                                             const MAIN_KEYS& main) {
    m_gen_mask |= 1u;
    const ZOD_AVOICE* flash = element->get_sec_device(0);
    if (flash == nullptr) UNI_ENGINE_INTERNAL_ERROR("dev");
    const PGMIO_PCF_FILE_INFO* record = flash_record_with_data(flash);
    if (record == nullptr) {
        pgmio_post(pgmio_msg_e_device_has_no_jamsvf_support(flash->get_name()));
        return false;
    }
    const uint32_t bv_n_bits = record->get_device_bit_count();
    if ((bv_n_bits % 8) != 0) UNI_ENGINE_INTERNAL_ERROR("(bv_n_bits % 8) == 0");
    const uint32_t n_bytes = bv_n_bits / 8;

    // The image is read whether or not its bytes are copied: the secondary
    // image must hold every flash byte.
    const PGMIO_BITFIELD* image = element->get_bitfield();
    const unsigned char* sec = image != nullptr ? image->get_sec_base_address(0) : nullptr;
    if (n_bytes != 0 && (sec == nullptr || image->get_qword_sec_bit_size(0) / 8 < n_bytes)) {
        const FIO_PATH& path = element->get_path();
        post_invalid_input(path.extension(), path.fullpath());
        return false;
    }

    FIO_PATH child;
    element->get_child_filename(0, child);
    algo->set_base_name(child.base());
    algo->set_flags(main.flags);
    auto info = std::make_unique<PGMALGO_FLASH_INFO_QSPI>(flash->get_name(), n_bytes, nullptr, n_bytes, 0, 1);
    if (main.data) {
        unsigned char* bv = kept_buffer(m_buffers, n_bytes);
        PGMALGO::reverse_data_bytes(sec, bv, n_bytes);
        info->set_bv(bv);
    }
    algo->add_flash_info(info.release());
    return true;
}

// The signing keys: every key file of the element joined in file order into
// one buffer the element takes over; the fuse banks rebuilt over it. More
// key files than the device takes are refused (22079), so that no file
// programs fewer keys than it was asked for.
bool PGMIO_JTAG_UNI_ENGINE::attach_key_data(PGM_CHAIN_ELEMENT* element, PGMALGO_ELEMENT* algo) {
    const ZOD_AVOICE* device = element->get_device();
    const uint32_t max_files = device->get_max_supported_hky_files();
    uint32_t given = 0;
    for (uint32_t i = 0; i < PGM_MAX_FUSE_PATHS; ++i)
        if (!element->get_fuse_path(i).fullpath().empty()) ++given;
    if (given > max_files) {
        pgmio_post(pgmio_msg_e_exceed_max_number_of_hky_files(static_cast<int>(max_files)));
        return false;
    }
    std::vector<SECRET_BYTES> files;
    uint64_t total = 0;
    for (uint32_t i = 0; i < max_files && i < PGM_MAX_FUSE_PATHS; ++i) {
        const std::string path = element->get_fuse_path(i).fullpath();
        if (path.empty()) continue;
        pgmio_debug(2, "jam unified engine get_hky_fuse_info from %s", path.c_str());
        uint32_t size = 0;
        unsigned char* read = BITASM_MGR::get_hky_fuse_info(path, size, true);
        SECRET_BYTES data(read, size);
        if (data.data == nullptr || size == 0) {
            post_invalid_input(fio_get_extension_string(FIO_EXT_HKY), path);
            return false;
        }
        total += size;
        files.push_back(std::move(data));
    }
    if (total == 0) return true;
    if (total > 0xFFFFFFFFu) UNI_ENGINE_INTERNAL_ERROR("n_bytes <= 0xFFFFFFFF");

    SECRET_BYTES joined(new unsigned char[total], total);
    uint64_t offset = 0;
    for (SECRET_BYTES& file : files) {
        std::memcpy(joined.data + offset, file.data, file.size);
        offset += file.size;
        file.reset();
    }

    PGMIO_FUSE* fuse = element->get_fuse_info();
    algo->clear_fuse_bank_info();
    for (uint32_t j = 0; j < fuse->get_fuse_bank_count(); ++j) {
        algo->add_fuse_bank_info(PGMALGO_FUSE_BANK_INFO(0, 0, 0, joined.data, nullptr, nullptr));
        PGMALGO_FUSE_BANK_INFO* bank = algo->get_fuse_bank_info(algo->get_fuse_bank_count() - 1);
        bank->clear_fuse_info();
        for (const PGMIO_FUSE_INFO& f : fuse->get_fuse_info_list(j))
            bank->add_fuse_info(to_algo_fuse(f));
    }
    algo->set_max_supported_hky_files(max_files);
    algo->set_base_name(element->get_path().base());
    algo->set_key_count(static_cast<uint32_t>(files.size()));
    algo->set_key_bv_and_size(joined.release(), static_cast<uint32_t>(total));
    algo->set_pr_pubkey_program(element->is_program_pr_pubkey());
    algo->set_late_prov_enable(element->is_enable_late_prov());
    return true;
}

// A fuse file: its banks with their fuses, and the fuse details.
bool PGMIO_JTAG_UNI_ENGINE::attach_fuse_data(PGM_CHAIN_ELEMENT* element, PGMALGO_ELEMENT* algo) {
    algo->set_base_name(element->get_path().base());
    algo->clear_fuse_bank_info();
    const std::string path = element->get_fuse_path(0).fullpath();
    pgmio_debug(2, "jam unified engine read_fuse_file from %s", path.c_str());
    PGMIO_FUSE* fuse = element->get_fuse_info();
    // A file the reader rejects refuses the element; the reader has posted
    // why, naming the file.
    if (!fuse->read_fuse_file(path, true)) return false;
    for (uint32_t c = 0; c < fuse->get_fuse_bank_count(); ++c) {
        uint32_t bank = 0, start_row = 0, row_count = 0;
        unsigned char *bv = nullptr, *write_mask = nullptr, *read_mask = nullptr;
        if (!fuse->get_fuse_bank_info(c, bank, start_row, row_count, &bv, &write_mask, &read_mask))
            UNI_ENGINE_INTERNAL_ERROR(
                "fuse->get_fuse_bank_info(c, bank, start_row, row_count, &bv, &write_mask, &read_mask)");
        if (row_count == 0) UNI_ENGINE_INTERNAL_ERROR("bv && row_count > 0");
        if (bv == nullptr) {
            // The file left a bank without data: nothing to program from.
            post_invalid_input(fio_get_extension_string(FIO_EXT_FUSE), path);
            return false;
        }
        algo->add_fuse_bank_info(PGMALGO_FUSE_BANK_INFO(bank, start_row, row_count, bv, write_mask, read_mask));
        PGMALGO_FUSE_BANK_INFO* added = algo->get_fuse_bank_info(algo->get_fuse_bank_count() - 1);
        added->clear_fuse_info();
        for (const PGMIO_FUSE_INFO& f : fuse->get_fuse_info_list(c))
            added->add_fuse_info(to_algo_fuse(f));
    }
    uint32_t pts = 0, pts_base = 0, svn_0 = 0, svn_1 = 0, svn_2 = 0, svn_3 = 0;
    fuse->get_fuse_vab_counters(pts, pts_base, svn_0, svn_1, svn_2, svn_3);
    uint32_t user_bank = 0, user_row = 0, user_rows = 0;
    fuse->get_user_fuses_info(user_bank, user_row, user_rows);
    PGMALGO_FUSE_DETAILS details;
    details.set_security_options(fuse->get_fuse_security_options());
    details.set_vab_counters(pts, pts_base, svn_0, svn_1, svn_2, svn_3);
    details.set_user_fuses_info(PGMALGO_FUSE_INFO(user_bank, user_row, user_rows, false));
    algo->set_fuse_details(details);
    return true;
}

// Whether the element's device accepts a compact certificate of `type` and
// `subtype` (slot: the partial-reconfiguration slot the file names). A slot
// the device cannot use posts its own message first.
bool PGMIO_JTAG_UNI_ENGINE::accept_ccert(PGM_CHAIN_ELEMENT* element, uint32_t type, uint32_t subtype,
                                         unsigned long slot) {
    const ZOD_AVOICE* device = element->get_device();
    const int32_t family = static_cast<int32_t>(device->get_user_family_type());
    switch (type) {
        case 2:
            if (subtype == 4 || subtype == 5) return false;
            if (subtype == 8 || subtype == 9 || subtype == 11 || subtype == 12) return family == 49 || family == 28;
            return true;
        case 5:
            return subtype == 14 || subtype == 15 || element->is_support_vab();
        case 6:
            return false;
        case 7: {
            if (family != 28) return false;
            const unsigned long required = device->get_pcf() == "ot7" ? 4 : 2;
            if (slot == required) return true;
            pgmio_post(pgmio_msg_e_device_does_not_support_pr_slot_number(
                element->get_position() + 1, static_cast<int>(slot), static_cast<int>(required)));
            return false;
        }
        default:
            return true;
    }
}

// A compact certificate: its bytes go to the element when the device
// accepts it; a refused certificate's bytes are wiped and released.
bool PGMIO_JTAG_UNI_ENGINE::attach_ccert_data(PGM_CHAIN_ELEMENT* element, PGMALGO_ELEMENT* algo) {
    const FIO_PATH& path = element->get_fuse_path(0);
    const std::string full = path.fullpath();
    size_t size = 0;
    unsigned char* read = PROGSHARED::pgm_open_input_bin_file(full, size);
    SECRET_BYTES bytes(read, size);
    bool accepted = bytes.data != nullptr && size > 0 && size <= 0xFFFFFFFFu;
    if (accepted) {
        const auto n = static_cast<unsigned long>(size);
        const auto type = static_cast<uint32_t>(PGMIO_COMPACT_CERT_WRITER::get_compact_cert_type(bytes.data, n));
        const auto subtype =
            static_cast<uint32_t>(PGMIO_COMPACT_CERT_WRITER::get_compact_cert_subtype(bytes.data, n));
        accepted = type >= 1 && type <= 0x42444350u && subtype >= 1 && subtype <= 33 &&
                   PGMIO_COMPACT_CERT_WRITER::verify_compact_cert_keychain(element->get_device(), bytes.data, n) &&
                   accept_ccert(element, type, subtype, PGMIO_COMPACT_CERT_WRITER::get_pr_slot_number(bytes.data, n));
        if (accepted) {
            algo->set_base_name(path.base());
            algo->set_key_bv_and_size(bytes.release(), static_cast<uint32_t>(size));
            algo->set_ccert_type(type);
            algo->set_volatile_program(element->get_configure_volatile_security_key());
            return true;
        }
    }
    post_invalid_input(fio_get_extension_string(FIO_EXT_CCERT), full);
    return false;
}

// An SD/MMC flash image: one partition per block-8 child, pointing into the
// secondary image; with the data switch on, the partitions' bytes one after
// another in one buffer.
bool PGMIO_JTAG_UNI_ENGINE::attach_sdmmc_data(PGM_CHAIN_ELEMENT* element, PGMALGO_ELEMENT* algo,
                                              const MAIN_KEYS& main) {
    const ZOD_AVOICE* flash = element->get_sec_device(0);
    if (flash == nullptr) UNI_ENGINE_INTERNAL_ERROR("dev");
    if (flash->get_name().empty()) UNI_ENGINE_INTERNAL_ERROR("!flash_name.empty()");
    const PGMIO_PCF_FILE_INFO* record = flash_record_with_data(flash);
    if (record == nullptr) {
        pgmio_post(pgmio_msg_e_device_has_no_jamsvf_support(flash->get_name()));
        return false;
    }
    const uint64_t flash_size_bits = record->get_device_bit_count(true);
    if ((flash_size_bits % 8) != 0) UNI_ENGINE_INTERNAL_ERROR("(flash_size_bits % 8) == 0");

    // Every partition must lie inside the secondary image, checked before
    // any pointer into it is formed.
    const PGMIO_BITFIELD* image = element->get_bitfield();
    const unsigned char* base = image != nullptr ? image->get_sec_base_address(0) : nullptr;
    const uint64_t sec_bytes = base != nullptr ? image->get_qword_sec_bit_size(0) / 8 : 0;
    const uint32_t n_children = element->get_n_children(8);
    uint64_t covered = 0;
    for (uint32_t i = 0; i < n_children; ++i) {
        const uint64_t size = child_bytes(element, i);
        if (size > sec_bytes - covered) {
            const FIO_PATH& path = element->get_path();
            post_invalid_input(path.extension(), path.fullpath());
            return false;
        }
        covered += size;
    }

    FIO_PATH child;
    element->get_child_filename(0, child);
    algo->set_base_name(child.base());
    algo->set_flags(main.flags);
    auto info = std::make_unique<PGMALGO_FLASH_INFO_SDMMC>(flash->get_name(), flash_size_bits / 8, nullptr, 0);
    uint64_t offset = 0;
    for (uint32_t i = 0; i < n_children; ++i) {
        const uint64_t size = child_bytes(element, i);
        info->add_flash_partition_info(
            PGMALGO_FLASH_PARTITION_INFO(base + offset, element->get_child_start_addr(i, 8), size));
        offset += size;
    }
    if (main.data) {
        const uint64_t total = info->get_total_data_bytes();
        unsigned char* bv = kept_buffer(m_buffers, total);
        info->set_bv(bv);
        info->set_bv_n_bytes(total);
        uint64_t at = 0;
        for (uint32_t i = 0; i < info->get_partition_count(); ++i) {
            const PGMALGO_FLASH_PARTITION_INFO* partition = info->get_flash_partition_info(i);
            PGMALGO::reverse_data_bytes(partition->get_data(), bv + at, partition->get_size());
            at += partition->get_size();
        }
    }
    algo->add_flash_info(info.release());
    return true;
}
