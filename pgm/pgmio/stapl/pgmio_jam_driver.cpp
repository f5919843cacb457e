// PGMIO_JAM's driver: create_output_file, which checks a chain, sizes the
// vector writer's work arrays, decides per device whether the unified JTAG
// engine or the writer's own sections produce its data, collects the
// chain-content flags for the template and writes the STAPL text, byte code
// or ISC file; and the writer's small members and trace helpers.
//
// Outputs are finished-or-nothing: the STAPL text is written into the
// FIO_TEMP_OUTPUT's file in the output folder (through the descriptor of
// its creation, never a name) and committed only when complete, together
// with the CvP core files beside it (the ISC writer writes its finished
// text as one file). Byte code is compiled from a STAPL text in an
// owner-only temporary file into that file and committed only when the
// compiler succeeds; the STAPL text file is removed on every path.
#include <fcntl.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "algolib/algolib.h"
#include "basekit/basekit.h"
#include "basekit/no_cancel.h"
#include "basekit/side_folder.h"
#include "bytecoder/bytecoder.h"
#include "heapkit/heapkit.h"
#include "noticer/noticer.h"
#include "pathkit/fio_extension.h"
#include "pathkit/fio_temp_output.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_enums.h"
#include "pgmio_family_classes.h"
#include "pgmio_format.h"
#include "pgmio_jam_export.h"
#include "pgmio_jam_internal.h"
#include "pgmio_jtag_unified_engine_export.h"
#include "pgmio_mapped_inputs.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_secret_output.h"
#include "pgmio_xml_enum_export.h"
#include "prefstore/prefstore.h"

namespace {

// Input kinds a chain element's file may have: POF, SOF, JIC, EKP, the key
// and fuse files, raw binary and compact certificates.
constexpr FIO_EXTENSION_TYPE k_input_kinds[] = {
    FIO_EXT_POF, FIO_EXT_SOF, FIO_EXT_JIC, FIO_EXT_EKP, FIO_EXT_HKY, FIO_EXT_HEK, FIO_EXT_FUSE, FIO_EXT_RBF,
    FIO_EXT_CCERT,
};

// The action set the engine is asked for: configure, program, erase and
// blank-check.
constexpr unsigned int k_engine_actions = 0x87;

// Data lengths of configuration data: at least 176 bits for SRAM images,
// 32 for the older families and a MARROWICK key element.
constexpr unsigned int k_sram_min_bits = 176;
constexpr unsigned int k_older_min_bits = 32;
// A parallel-flash-loader element takes at least this many data bits.
constexpr unsigned int k_pfl_min_bits = 25;
// The instruction buffer is at least this long.
constexpr unsigned int k_min_ir_bits = 60;

constexpr uint32_t k_unset_page1 = 0xFFFFFFFFu;

// ".ext" in lower case for a path, the way the driver judges inputs and
// outputs: a trailing ".gz" is taken off first; "." when there is none.
std::string judged_extension(const FIO_PATH& path) {
    std::string ext = path.extension();
    stl_tolower(ext);
    if (ext == "gz") {
        ext = FIO_PATH(path.base()).extension();
        stl_tolower(ext);
    }
    return "." + ext;
}

bool is_extension(const std::string& ext, FIO_EXTENSION_TYPE type) {
    return ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(type);
}

bool is_accepted_input(const std::string& ext) {
    if (ext == ".") return true;
    return std::any_of(std::begin(k_input_kinds), std::end(k_input_kinds),
                       [&](FIO_EXTENSION_TYPE t) { return is_extension(ext, t); });
}

bool family_in(DEV_FAMILY_ENUM family, std::initializer_list<DEV_FAMILY_ENUM> list) {
    return pgmio_family_in(family, list);
}

// Key-capable families whose key element sets JAM_CHAIN_KEY_SECURE_FAMILY:
// those of the key-programming groups 2 and 3.
bool is_secure_key_family(DEV_FAMILY_ENUM f) {
    const int group = pgmio_family_traits(f).key_programming_group;
    return group == 2 || group == 3;
}

// The first programming-control record's device constants of an element's
// info; null when the info has no record.
const PGMIO_DEVICE_CONSTANTS* first_constants(const PGMIO_PCF_INFO* info) {
    if (info == nullptr) return nullptr;
    const std::vector<PGMIO_PCF_FILE_INFO*>* tree = info->get_tree();
    if (tree == nullptr || tree->empty() || (*tree)[0] == nullptr) return nullptr;
    return (*tree)[0]->get_device_constants();
}

// Whether the sections can be written for an element: its records hold the
// constants the declarations read, and a device of a column class with a
// loaded image has the array map its column passes walk (a record that is
// not programmable builds none) and a JEDEC map that loads the design into
// it (without one every column is written blank, whatever the design: a
// configuration flash's pages and the ISC file's data words too). A device
// without them has no STAPL data.
bool element_has_stapl_data(PGM_CHAIN_ELEMENT* element, const PGMIO_PCF_INFO* info) {
    if (info == nullptr || !info->is_pcf_available()) return true;
    if (!PGMIO_JAM::records_carry_stapl_data(info->get_tree(), element->is_marrowick(false))) return false;
    const PGMIO_DEVICE_CONSTANTS* constants = first_constants(info);
    if (!info->is_obj_loaded() || constants == nullptr || (constants->m_mode & PGMIO_PCF_DATA::SVF_COLUMN_MODES) == 0)
        return true;
    const std::vector<PGMIO_PCF_MAPPED_DATA*>* mapped = info->get_mapped_tree();
    return mapped != nullptr && info->get_device_tree() < mapped->size() &&
           (*mapped)[info->get_device_tree()] != nullptr && !PGMIO_PCF_DATA::design_has_no_map(info);
}

std::string jtag_device_name(const PGMIO_PCF_INFO* info, const ZOD_AVOICE* device) {
    if (info != nullptr && !info->get_jtag_device_name().empty()) return info->get_jtag_device_name();
    return device != nullptr ? device->get_name() : std::string();
}

template <class T>
T* new_zeroed(size_t n) {
    return new (std::nothrow) T[n == 0 ? 1 : n]();
}

template <class T>
void release(T*& p) {
    delete[] p;
    p = nullptr;
}

// Overwrites a buffer that may hold key or programming data, then frees it.
template <class T>
void cleanse_and_release(T*& p, size_t bytes) {
    if (p != nullptr && bytes != 0) OPENSSL_cleanse(p, bytes);
    release(p);
}

size_t bytes_of_bits(uint64_t bits) { return static_cast<size_t>((bits + 7) / 8); }

// The data-register buffer size of a device of L bits: L rounded up to a
// multiple of 8, in bytes (at least one byte).
size_t dr_buffer_bytes(unsigned int bits) { return std::max<size_t>(1, (size_t{bits} + 7) / 8 * 8); }

}  // namespace

bool PGMIO_JAM::records_carry_stapl_data(const std::vector<PGMIO_PCF_FILE_INFO*>* records, bool internal_flash) {
    const size_t own = internal_flash ? 1 : 0;
    return records != nullptr && records->size() > own && records->front() != nullptr && (*records)[own] != nullptr &&
           (*records)[own]->get_device_constants() != nullptr && records->front()->get_jtag_constants() != nullptr;
}

PGMIO_JAM::PGMIO_JAM() = default;
PGMIO_JAM::~PGMIO_JAM() = default;

void PGMIO_JAM::set_rmt_upd_file(std::string base_file, bool remote) {
    rmt_upd_file = remote;
    local_upd_file = !remote;
    old_rmt_base_file = std::move(base_file);
}

bool PGMIO_JAM::get_tmp_fname() {
    GEN_SIDE_FOLDER* side = GEN_SIDE_FOLDER::current();
    const std::string name = side != nullptr ? side->create_file("JAM", "jam") : std::string();
    if (name.empty()) return false;
    tmp_fname = name;
    return true;
}

unsigned int PGMIO_JAM::get_init_count(PGM_CHAIN_ELEMENT* element) {
    const ZOD_AVOICE* device = element != nullptr ? element->get_device() : nullptr;
    if (device == nullptr) return 0;
    return family_in(device->get_family_type(),
                     {DEV_FAMILY_OLVAN3000A, DEV_FAMILY_OLVAN7000AE, DEV_FAMILY_OLVAN7000B})
               ? 31
               : 0;
}

// ---- trace helpers ------------------------------------------------------

void PGMIO_JAM::trace_device_engine(unsigned int device, bool use_engine) {
    pgmio_trace(2, "JAM device at %d use_uni_engine = %d", device, static_cast<int>(use_engine));
}

void PGMIO_JAM::trace_jbc_message(const std::string& message) { pgmio_trace(2, "JBC %s", message); }

void PGMIO_JAM::trace_replacement_file(const std::string& file, int size, bool status) {
    pgmio_trace(2, "JAM/SVF: %s size %d bytes, status %d", file, size, static_cast<int>(status));
}

// ---- work arrays ---------------------------------------------------------

bool PGMIO_JAM::allocate_device_arrays() {
    const size_t n = n_files;
    m_device_value = new_zeroed<unsigned int>(n);
    m_column_data = new_zeroed<unsigned int*>(n);
    m_column_mask = new_zeroed<unsigned int*>(n);
    m_device_pointer = new_zeroed<void*>(n);
    m_column_start_row = new_zeroed<unsigned int>(n);
    m_column_n_words = new_zeroed<unsigned int>(n);
    m_device_value2 = new_zeroed<unsigned int>(n);
    m_device_pointer2 = new_zeroed<void*>(n);
    m_dr_data = new_zeroed<char*>(n);
    m_dr_mask = new_zeroed<char*>(n);
    m_dr_length = new_zeroed<unsigned int>(n);
    m_dr_buffer_bytes.assign(n, 0);
    return m_device_value && m_column_data && m_column_mask && m_device_pointer && m_column_start_row &&
           m_column_n_words && m_device_value2 && m_device_pointer2 && m_dr_data && m_dr_mask && m_dr_length;
}

bool PGMIO_JAM::allocate_device_data(unsigned int i, unsigned int length) {
    if (i >= n_files || m_dr_data == nullptr || m_dr_mask == nullptr || m_dr_length == nullptr ||
        i >= m_dr_buffer_bytes.size())
        JAM_INTERNAL_ERROR("device < n_files");
    m_dr_total += length;
    m_dr_length[i] = length;
    m_dr_buffer_bytes[i] = dr_buffer_bytes(length);
    m_dr_data[i] = new_zeroed<char>(m_dr_buffer_bytes[i]);
    m_dr_mask[i] = new_zeroed<char>(m_dr_buffer_bytes[i]);
    return m_dr_data[i] != nullptr && m_dr_mask[i] != nullptr;
}

bool PGMIO_JAM::allocate_shared_buffers() {
    m_ir_size = std::max(m_ir_total, k_min_ir_bits);
    m_ir_buffer = new_zeroed<unsigned char>(bytes_of_bits(m_ir_size));
    const size_t dr_bytes = bytes_of_bits(m_dr_total);
    m_shared_dr_bytes = dr_bytes;
    m_dr_buffer = new_zeroed<unsigned char>(dr_bytes);
    m_dr_buffer2 = new_zeroed<unsigned char>(dr_bytes);
    m_fill_zero = new_zeroed<char>(dr_bytes);
    m_fill_ones = new_zeroed<char>(dr_bytes);
    if (m_fill_ones != nullptr) std::memset(m_fill_ones, 0xFF, dr_bytes);
    return m_ir_buffer && m_dr_buffer && m_dr_buffer2 && m_fill_zero && m_fill_ones;
}

void PGMIO_JAM::release_work_arrays() {
    if (m_dr_data != nullptr || m_dr_mask != nullptr) {
        for (unsigned int i = 0; i < n_files; ++i) {
            const size_t bytes = i < m_dr_buffer_bytes.size() ? m_dr_buffer_bytes[i] : 0;
            if (m_dr_data != nullptr) cleanse_and_release(m_dr_data[i], bytes);
            if (m_dr_mask != nullptr) cleanse_and_release(m_dr_mask[i], bytes);
        }
    }
    release(m_device_value);
    release(m_column_data);
    release(m_column_mask);
    release(m_device_pointer);
    release(m_column_start_row);
    release(m_column_n_words);
    release(m_device_value2);
    release(m_device_pointer2);
    release(m_dr_data);
    release(m_dr_mask);
    release(m_dr_length);
    release(m_ir_buffer);
    cleanse_and_release(m_dr_buffer, m_shared_dr_bytes);
    cleanse_and_release(m_dr_buffer2, m_shared_dr_bytes);
    release(m_fill_zero);
    release(m_fill_ones);
    release(tree_info_pp);
    m_dr_buffer_bytes.clear();
    m_shared_dr_bytes = 0;
    // A section that kept the array buffer (it may hold key bits) loses it
    // here, wiped.
    apl_release_buffer();
}

// ---- the data length of one device --------------------------------------

bool PGMIO_JAM::refuse_device(const std::string& name) {
    jam_post(pgmio_msg_e_device_has_no_jamsvf_support(name));
    return false;
}

bool PGMIO_JAM::device_data_length(PGM_CHAIN_ELEMENT* element, PGMIO_PCF_INFO* info, unsigned int* length,
                                   int* flags) {
    const ZOD_AVOICE* device = element->get_device();
    const bool key_element = element->is_ekp(false);
    const bool has_file = info != nullptr && !info->get_pof_filename().empty();
    if (!(blank_check_only_file || exam_only_file || has_file || key_element)) {
        *length = 0;
        return true;
    }

    const bool from_secondary = element->is_sfl() || element->has_sfl_jic_child();
    const ZOD_AVOICE* judged = from_secondary ? element->get_sec_device(0) : device;
    const std::string name = jtag_device_name(info, device);
    // An element with a serial-flash child names its flash as a secondary
    // device; without one there is no family to judge.
    if (judged == nullptr) return refuse_device(name);
    const DEV_FAMILY_ENUM family = judged->get_user_family_type();
    const unsigned int size = m_trailer_size;
    const PGMIO_DEVICE_CONSTANTS* constants = first_constants(info);
    auto adsr = [&]() { return static_cast<unsigned int>(constants->m_n_adsr_bits); };
    auto wlsr = [&]() { return static_cast<unsigned int>(constants->m_n_wlsr_bits); };

    unsigned int L = 1;
    if (pgmio_is_sram_family(family)) {
        L = std::max(size, k_sram_min_bits);
        *flags |= JAM_CHAIN_SRAM;
    } else if (pgmio_is_key_family(family)) {
        if (key_element) {
            const PGMIO_BITFIELD* image = element->get_bitfield();
            if (image == nullptr) JAM_INTERNAL_ERROR("ptr->get_bitfield() != 0");
            L = std::max(image->get_n_fuse_bits(), image->get_n_key_bits());
            // The family bits describe the last key element of the chain.
            *flags &= ~(JAM_CHAIN_KEY | JAM_CHAIN_KEY_SECURE_FAMILY | JAM_CHAIN_KEY_OTHER_FAMILY |
                        JAM_CHAIN_KEY_SECURE);
            *flags |= JAM_CHAIN_ANY_KEY;
            if (family != DEV_FAMILY_DRUVAN) *flags |= JAM_CHAIN_KEY;
            *flags |= is_secure_key_family(family) ? JAM_CHAIN_KEY_SECURE_FAMILY : JAM_CHAIN_KEY_OTHER_FAMILY;
            if ((image->get_jam_device_type() & 0x80u) != 0) *flags |= JAM_CHAIN_KEY_SECURE;
        } else {
            L = std::max(size, k_sram_min_bits);
            *flags |= JAM_CHAIN_SRAM;
        }
    } else if (family == DEV_FAMILY_MARROWICK) {
        if (element->is_sram_marrowick(nullptr)) {
            L = std::max(size, k_sram_min_bits);
            *flags |= JAM_CHAIN_SRAM;
        } else if (element->is_ekp_marrowick(nullptr)) {
            L = k_older_min_bits;
            *flags |= JAM_CHAIN_MARROWICK_KEY;
        } else {
            std::string speed_mode_path;
            const bool speed_mode = cfg_is_on("PGM_OLVAN10_POF_SPEEDMODE", true) &&
                                    !element->get_back_ground_prog() && element->is_marrowick(true) &&
                                    PGM_CHAIN_ELEMENT::get_pof_speedmode_image(device, speed_mode_path);
            *flags |= JAM_CHAIN_MARROWICK;
            if (speed_mode) {
                L = std::max(size, k_sram_min_bits);
                *flags |= JAM_CHAIN_SRAM;
                speed_mode_image = true;
            } else {
                L = k_older_min_bits;
            }
        }
    } else if (pgmio_is_older_sram_family(family)) {
        L = std::max(size, k_older_min_bits);
        *flags |= JAM_CHAIN_SRAM;
    } else if (family_in(family, {DEV_FAMILY_OLVAN3000A, DEV_FAMILY_OLVAN7000AE, DEV_FAMILY_OLVAN7000B,
                                  DEV_FAMILY_OLVAN7000A, DEV_FAMILY_OLVAN7000S, DEV_FAMILY_GALLOCH,
                                  DEV_FAMILY_OLVANV, DEV_FAMILY_RENDLE, DEV_FAMILY_LCV2})) {
        // These rows read the register sizes of the first record.
        if (constants == nullptr) return refuse_device(name);
        if (family_in(family, {DEV_FAMILY_OLVAN3000A, DEV_FAMILY_OLVAN7000AE, DEV_FAMILY_OLVAN7000B})) {
            L = adsr();
            *flags |= JAM_CHAIN_OLVAN7000AE;
        } else if (family_in(family, {DEV_FAMILY_OLVAN7000A, DEV_FAMILY_OLVAN7000S})) {
            L = adsr();
            *flags |= JAM_CHAIN_OLVAN7000;
        } else if (family == DEV_FAMILY_GALLOCH) {
            L = wlsr();
            *flags |= JAM_CHAIN_GALLOCH;
        } else if (family == DEV_FAMILY_LCV2) {
            L = wlsr();
            *flags |= JAM_CHAIN_LCV;
        } else {
            L = adsr();
            *flags |= JAM_CHAIN_OLVANII;
        }
    } else if (family == DEV_FAMILY_ASC) {
        if ((*flags & JAM_CHAIN_SFL) != 0 && !cfg_user_ini_is_on(79)) {
            *length = 0;
            return true;
        }
        *flags |= JAM_CHAIN_SFL;
        if (!from_secondary) return refuse_device(name);
        if (!cfg_is_on("pgm_sfl_only_jam", false)) {
            L = std::max(size, k_sram_min_bits);
            *flags |= JAM_CHAIN_SRAM;
        } else {
            // Only the flash is programmed: the address register's length,
            // from the first record.
            if (constants == nullptr) return refuse_device(name);
            L = adsr();
        }
    } else if (family_in(family, {DEV_FAMILY_TRENN6K, DEV_FAMILY_OLVAN9000})) {
        JAM_INTERNAL_ERROR("Unsupported Device");
    } else {
        // A family without a row of its own has no data to give: a file or a
        // key for it would give a programming file that does nothing to the
        // device. An examine-only or blank-check-only file only shifts one
        // bit through it.
        if (has_file || key_element) return refuse_device(name);
        L = 1;
    }

    if (element->is_pfl()) {
        if (element->is_multiple_flash()) {
            jam_post(pgmio_msg_e_pfl_multiple_flash_programming_not_supported());
            return false;
        }
        L = std::max(L, k_pfl_min_bits);
        *flags |= JAM_CHAIN_PFL;
    }
    *length = L;
    return true;
}

// ---- create_output_file --------------------------------------------------

namespace {

// Runs the driver's closing steps on every path out of create_output_file,
// an internal error thrown in tests included: the work arrays are released,
// the short-name registry flushed and the placeholders removed.
class DRIVER_FINISH {
public:
    DRIVER_FINISH(PGMIO_JAM* writer, std::vector<PGM_CHAIN_ELEMENT*>*& chain) : m_writer(writer), m_chain(chain) {}
    ~DRIVER_FINISH() {
        // A destructor acts on no cancellation and lets no exception out:
        // the registry's debug trace writes (a cancellation point) and
        // allocates; a trace that cannot be made is dropped.
        const BK_NO_CANCEL hold;
        m_writer->release_work_arrays();
        try {
            PGMALGO_DYN_JSTR::get_instance()->output();
        } catch (const std::bad_alloc&) {
        }
        PGMIO_JAM::delete_device_chain_with_dummy_jtag_bit(m_chain);
        m_writer->m_device_chain = m_chain;
    }
    DRIVER_FINISH(const DRIVER_FINISH&) = delete;
    DRIVER_FINISH& operator=(const DRIVER_FINISH&) = delete;

private:
    PGMIO_JAM* m_writer;
    std::vector<PGM_CHAIN_ELEMENT*>*& m_chain;
};

// A side file in the request's private side folder, removed when it goes
// out of scope (the folder with it when the scope is the request's own).
class TEMP_FILE_GUARD {
public:
    TEMP_FILE_GUARD() = default;
    ~TEMP_FILE_GUARD() {
        if (!m_path.empty()) m_side.remove(m_path);
    }
    TEMP_FILE_GUARD(const TEMP_FILE_GUARD&) = delete;
    TEMP_FILE_GUARD& operator=(const TEMP_FILE_GUARD&) = delete;
    void take(const std::string& path) { m_path = path; }

private:
    GEN_SIDE_FOLDER m_side;
    std::string m_path;
};

}  // namespace

std::string PGMIO_JAM::chain_summary() {
    std::string text;
    for (PGM_CHAIN_ELEMENT* element : *m_device_chain) {
        const ZOD_AVOICE* device = element->get_device();
        const std::string file = element->get_path().fullpath();
        text += "\nDevice " + std::to_string(element->get_position() + 1) + " (" +
                (device != nullptr ? device->get_name() : std::string()) + "; " + (file.empty() ? "<bypass>" : file) +
                ")";
        const uint32_t n_children = element->get_n_children(8);
        for (uint32_t c = 0; c < n_children; ++c) {
            std::string child = element->get_child_user_display_name(c);
            if (child.find("UFM") != std::string::npos || child.find("CFM") != std::string::npos) continue;
            if (child.find("CFI") == std::string::npos && child.find("QLCVS") == std::string::npos) continue;
            // The display name ends a flash's size in "b" (bits); the summary
            // names the flash as the device database does (CFI_8MB, not
            // CFI_8Mb, which would be another size).
            if (child.find("CFI") != std::string::npos && child.size() > 1 && child.back() == 'b' &&
                std::string_view("KMG").find(child[child.size() - 2]) != std::string_view::npos)
                child.back() = 'B';
            FIO_PATH child_path;
            element->get_child_filename(c, child_path);
            const std::string child_file = child_path.fullpath();
            text += " with " + child + " (" + (!child_file.empty() && !file.empty() ? child_file : "<bypass>") + ")";
        }
    }
    return text;
}

bool PGMIO_JAM::write_output(const FIO_PATH& path, int flags, PGMIO_JTAG_UNI_ENGINE* engine) {
    const std::string output = path.fullpath();
    // The ISC writer builds its whole text in memory and writes it as one
    // finished file itself.
    if (conversion_mode == SVF_ISC_2) return create_isc_file(path);

    // The files written beside the output (the CvP core files) take their
    // names together with it, or none does.
    FIO_TEMP_BATCH together;
    // Key and fuse bits stand in the file in clear: owner-only then.
    FIO_TEMP_OUTPUT target(output, pgmio_output_file_mode(pgmio_chain_carries_secrets(m_device_chain)));
    if (target.fd() < 0) {
        pgmio_post_file_io_error(output);
        return false;
    }

    bool ok = false;
    if (conversion_mode == SVF_JAM_2) {
        ok = jam2_create_file(flags, engine, target.fd());
    } else {
        // The STAPL text goes to an owner-only side file, removed whatever
        // happens; the byte code goes under the output's temporary name.
        TEMP_FILE_GUARD text_file;
        if (!get_tmp_fname()) {
            pgmio_post_file_io_error(GEN_SIDE_FOLDER::current()->where());
            tmp_fname = output;
            return false;
        }
        text_file.take(tmp_fname);
        // Written and compiled through the side folder's descriptor: the
        // folder's path leads through the temporary folder, where another
        // user may have redirected it.
        const BK_FD text(GEN_SIDE_FOLDER::current()->open_file(tmp_fname, O_RDWR | O_TRUNC));
        ok = text.get() >= 0 && jam2_create_file(flags, engine, text.get());
        if (text.get() < 0) pgmio_post_file_io_error(tmp_fname);
        if (ok) {
            std::string message;
            const int status = jbc2_compile_fd_to_fd(text.get(), target.fd(), cmp_file ? 1 : 0, &message);
            if (!message.empty()) trace_jbc_message(message);
            if (status != 0) {
                pgmio_post_fail_to_create_file(
                    "JBC", output, message.empty() ? "The byte-code compiler failed." : message);
                ok = false;
            }
        }
    }
    tmp_fname = output;
    if (!ok) return false;
    if (!target.commit()) {
        pgmio_post_file_io_error(output);
        return false;
    }
    if (!together.commit()) {
        // An empty target: the commit check refused and said why.
        if (!together.failed_target().empty()) pgmio_post_file_io_error(together.failed_target());
        return false;
    }
    return true;
}

bool PGMIO_JAM::create_output_file(std::vector<PGM_CHAIN_ELEMENT*>* chain, const FIO_PATH& path,
                                   bool bypass_idle_devices) {
    m_output_path = path;
    m_engine_elements.clear();
    // The files are built from the chain's images (and what is read here):
    // they carry those inputs to their commit (pgmio_mapped_inputs.h).
    FIO_TEMP_SOURCES sources;
    if (chain != nullptr) pgmio_chain_sources(*chain, sources);
    const FIO_TEMP_BUILT_FROM built_from(std::move(sources));

    // 1. Set-up.
    PGMIO_JTAG_UNI_ENGINE engine(path.text());
    PGMALGO_DYN_JSTR::get_instance()->clear_jstr();
    std::vector<PGM_CHAIN_ELEMENT*>* extended = chain;
    get_device_chain_with_dummy_jtag_bit(extended);
    m_device_chain = extended;
    engine.set_chain(extended);
    DRIVER_FINISH finish(this, extended);
    if (cmp_file) cmp_file = !cfg_is_on("pgmio_gen_uncmp_jam_file", false);
    n_files = 0;
    bool ok = true;
    unsigned int n_difference = 0;
    bool any_file = false;
    int flags = 0;
    std::vector<PGM_CHAIN_ELEMENT*> no_elements;
    std::vector<PGM_CHAIN_ELEMENT*>& elements = extended != nullptr ? *extended : no_elements;

    // 2. First pass: the elements' input files.
    for (PGM_CHAIN_ELEMENT* element : elements) {
        FIO_PATH input = element->get_path();
        if (input.fullpath().empty() && !element->get_fuse_path(0).empty() && !element->get_helper_path().empty())
            input = element->get_helper_path();
        const std::string ext = judged_extension(input);
        if (!is_accepted_input(ext)) {
            jam_post(pgmio_msg_e_unsupported_file_extension(input.fullpath()));
            ok = false;
            break;
        }
        ++n_files;
        const bool has_file = !input.fullpath().empty();
        if (has_file) {
            const PGMIO_BITFIELD* image = element->get_bitfield();
            if (image != nullptr && image->is_upd_page_data_only()) {
                upd_page_data_only = true;
                if (cfg_get_int_value("PGM_LU_DIFF_POF_START_ADDRESS", -1) == -1 && page1_addr == k_unset_page1) {
                    const uint32_t option = image->get_option_reg();
                    page1_addr = option == 0 ? k_unset_page1 : option;
                }
            }
            const ZOD_AVOICE* device = element->get_device();
            if (is_extension(ext, FIO_EXT_POF) && device != nullptr &&
                device->get_user_family_type() == DEV_FAMILY_GALLOCH &&
                (upd_page_data_only || rmt_upd_file || local_upd_file))
                ++n_difference;
        }
        if (element->is_sfl() && element->get_sec_device(0) == nullptr) {
            jam_post(pgmio_msg_e_device_has_no_jamsvf_support(element->get_child_user_display_name(0)));
            ok = false;
            break;
        }
        if (has_file) any_file = true;
    }

    // 3. Chain checks, each made whatever the others gave.
    if (n_difference >= 2) {
        jam_post(pgmio_msg_e_can_not_have_multiple_files("difference programming"));
        ok = false;
    }
    if ((upd_page_data_only || local_upd_file) && page1_addr == k_unset_page1) {
        std::unique_ptr<MSG_O> prompt(pgmio_msg_o_local_update_page_settings());
        prompt->prompt(nullptr);
        ok = false;
    }
    if (!any_file && !exam_only_file && !blank_check_only_file) {
        jam_post(pgmio_msg_e_no_programming_file());
        ok = false;
    }
    // The examined device indexes the per-device lists.
    if (exam_only_file && exam_device_index >= n_files) {
        jam_post(pgmio_msg_e_configuration_file_missing(static_cast<int>(exam_device_index)));
        ok = false;
    }

    // 4. Per-device arrays and the second pass.
    tree_info_pp = new_zeroed<PGMIO_PCF_INFO*>(n_files);
    if (tree_info_pp == nullptr) ok = false;
    if (ok && !allocate_device_arrays()) ok = false;
    bool second_pass_done = false;
    if (ok) {
        unsigned int i = n_files;
        for (PGM_CHAIN_ELEMENT* element : elements) {
            --i;
            PGMIO_PCF_INFO* info = element->get_pcf_info();
            tree_info_pp[i] = info;
            const ZOD_AVOICE* device = element->get_device();
            if (device == nullptr) JAM_INTERNAL_ERROR("device != NULL");
            const std::string name = jtag_device_name(info, device);

            if (!element->get_path().empty()) {
                const DEV_FAMILY_ENUM family = device->get_family_type();
                if (family == DEV_FAMILY_TRENN6K) {
                    jam_post(pgmio_msg_e_trenn6k_has_no_jam_support());
                    ok = false;
                } else if (family == DEV_FAMILY_OLVAN9000 || family == DEV_FAMILY_ASC) {
                    ok = refuse_device(name);
                }
            }
            if (ok && !element->get_ips_path().empty() && FIO_FILE_SYSTEM::exists(element->get_ips_path()))
                ok = element->read_ips_file(element->get_ips_path());
            bool use_engine = false;
            PGMALGO_ELEMENT* algo = nullptr;
            const bool bypassed = bypass_idle_devices && element->get_operation_mask() == 0;
            if (ok) {
                // A refused algorithm element has posted why; the file would
                // lack that device's operations, so it is not written.
                algo = engine.create_pgmalgo_element(element, k_engine_actions, bypassed);
                if (algo == nullptr) {
                    ok = false;
                } else {
                    use_engine = !algo->get_engine_key_to_type_map()->empty();
                    if (use_engine) {
                        flags |= JAM_CHAIN_UNI_ENGINE;
                        m_engine_elements.push_back(element);
                    }
                }
            }
            if (ok && !element_has_stapl_data(element, info)) ok = refuse_device(name);
            if (!ok) break;
            trace_device_engine(i, use_engine);
            m_ir_total += device->ir_length();

            unsigned int length = 0;
            if (use_engine) {
                length = algo->get_n_dr_bits();
            } else if (bypassed) {
                length = 1;
            } else if (!device_data_length(element, info, &length, &flags)) {
                ok = false;
                break;
            }

            if (!allocate_device_data(i, length)) {
                ok = false;
                break;
            }
        }
        second_pass_done = ok;
    }

    if (second_pass_done) {
        // 5. Shared buffers.
        if (!allocate_shared_buffers()) ok = false;

        // 6. Output kind.
        const std::string ext = judged_extension(path);
        if (is_extension(ext, FIO_EXT_JAM)) {
            conversion_mode = SVF_JAM_2;
        } else if (is_extension(ext, FIO_EXT_JBC)) {
            conversion_mode = SVF_JBC_2;
        } else if (is_extension(ext, FIO_EXT_ISC)) {
            conversion_mode = SVF_ISC_2;
            isc_file = true;
            if (elements.size() > 1) {
                jam_post(pgmio_msg_e_can_not_have_multiple_files("isc"));
                ok = false;
            }
        } else {
            std::string kind = path.extension();
            for (char& c : kind) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            pgmio_post_fail_to_create_file(kind, path.fullpath(),
                                           "The output file extension must be .jam, .jbc or .isc.");
            ok = false;
        }
        tmp_fname = path.fullpath();

        // 7.-8. Writing.
        if (ok) ok = write_output(path, flags, &engine);
    }

    // 9. Release (also on every other way out, by `finish`).
    release_work_arrays();

    // 10. Summary.
    if (ok && (conversion_mode == SVF_JAM_2 || conversion_mode == SVF_JBC_2) && !bypass_idle_devices)
        pgmio_post_receipt(pgmio_msg_i_creating_jam_jbc_files(chain_summary()));

    // 11. The registry's output and the placeholders' removal: `finish`.
    return ok;
}
