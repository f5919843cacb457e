// The chain description file reader of PGMIO_CDF (pgm/h/pgmio_cdf_export.h):
// PGMIO_CDF::read, which picks a reader by the file's extension, and the
// keyword-form reader read_cdf_file, which turns each device statement into
// a new PGM_CHAIN_ELEMENT.
//
// The keyword form, as the word reader hands it out (word mode 0, so paths
// must be quoted; punctuation only separates words):
//
//   JedecChain; FileRevision(JESD32A); [DefaultMfr(6E);] [DefaultPath("..");]
//   P ActionCode(Cfg) Device [MfrCode(6E)] PartName(NAME) [Path("dir/")]
//       [File("x.sof")] [MfrSpec(OpMask(1) [options, in table order])];
//   ...
//   ChainEnd;
//   [BriskoBegin; ChainType(JTAG); [Frequency(N);] BriskoEnd;]
//
// A statement whose element cannot be built ends the reading; a grammar
// fault is a syntax error with the reading position's line. Every failure
// deletes the elements built so far and leaves the chain empty.
//
// Callers: other tools of the suite (read); the chain identity text.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "basekit/basekit.h"
#include "heapkit/heapkit.h"
#include "noticer/noticer.h"
#include "pathkit/fio_extension.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_cdf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_msg.h"
#include "pgmio_owned_push.h"

namespace {

constexpr const char* k_read_source = "pgmio_cdf";

// Child operation masks and secondary flash devices have 16 slots each.
constexpr uint32_t k_max_slots = 16;

bool is_family(const std::string& name, DEV_FAMILY_ENUM family) {
    if (name.empty()) return false;
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(name);
    return device != nullptr && device->get_family_type() == family;
}

// One device statement as read.
struct STATEMENT {
    std::string action;
    std::string mfr;
    std::string part_name;
    std::string path_text;
    std::string file_text;
    bool has_mfrspec = false;
    uint32_t opmask = 0;
    std::vector<std::string> sec_devices;
    std::vector<uint32_t> child_masks;
    std::string ips_path;
    std::string ekp_path;
    std::vector<std::string> pfl_paths;
    std::string sfl_path;
    std::string prpof_path;
    uint32_t prpof_opmask = 0;
    std::string fuse_path;
    uint32_t fuse_opmask = 0;
};

enum class OUTCOME { ok, syntax, failed };

// The keyword-form reader of one file. Elements it appends go to `chain`.
class CDF_READER {
public:
    CDF_READER(const FIO_PATH& path, PGMIO_CDF_IFILE& in, std::vector<PGM_CHAIN_ELEMENT*>& chain,
               bool missing_as_partial)
        : m_path(path), m_in(in), m_chain(chain), m_missing_as_partial(missing_as_partial) {}

    // Reads the whole file; `mode` and `frequency` get the vendor section's
    // values.
    OUTCOME run(PGM_PROGRAMMING_MODE& mode, uint32_t& frequency);

private:
    std::string& next() {
        m_in.read_word(m_word);
        return m_word;
    }
    uint32_t number() {
        int value = 0;
        m_in.read_number(value);
        return static_cast<uint32_t>(value);
    }
    bool expect(const char* keyword) { return next() == keyword; }

    OUTCOME read_statement(STATEMENT& s);
    OUTCOME read_options(STATEMENT& s);
    OUTCOME build(STATEMENT& s);
    OUTCOME pfl_child(PGM_CHAIN_ELEMENT* element, const STATEMENT& s, uint32_t i, bool multiple);
    OUTCOME fuse(PGM_CHAIN_ELEMENT* element, const STATEMENT& s);

    const FIO_PATH& m_path;
    PGMIO_CDF_IFILE& m_in;
    std::vector<PGM_CHAIN_ELEMENT*>& m_chain;
    bool m_missing_as_partial;
    std::string m_word;
    std::string m_default_mfr;
    int32_t m_next_position = 0;
    bool m_has_asc_device = false;
};

OUTCOME CDF_READER::run(PGM_PROGRAMMING_MODE& mode, uint32_t& frequency) {
    if (!m_in.read_chain_head(m_word, m_default_mfr)) return OUTCOME::syntax;
    std::string value;

    while (m_word == "p") {
        STATEMENT s;
        OUTCOME outcome = read_statement(s);
        if (outcome != OUTCOME::ok) return outcome;
        outcome = build(s);
        if (outcome != OUTCOME::ok) return outcome;
    }

    if (m_word != "chainend") return OUTCOME::syntax;
    if (next() != "briskobegin") return OUTCOME::ok;
    if (!expect("chaintype")) return OUTCOME::syntax;
    m_in.read_word(value);
    stl_tolower(value);
    if (value == "download") {
        mode = PGM_PROGRAMMING_MODE_DOWNLOAD;
    } else if (value == "in-socket") {
        mode = PGM_PROGRAMMING_MODE_IN_SOCKET;
    } else if (value == "jtag") {
        if (m_has_asc_device) return OUTCOME::syntax;
        mode = PGM_PROGRAMMING_MODE_JTAG;
    } else if (value == "asc") {
        if (!m_has_asc_device || m_chain.size() != 1) return OUTCOME::syntax;
        mode = PGM_PROGRAMMING_MODE_ASC;
    } else {
        return OUTCOME::syntax;
    }
    if (next() == "frequency") {
        m_in.read_word(value);
        frequency = static_cast<uint32_t>(gen_local_strtol(value.c_str(), nullptr, 0));
        next();
    }
    return m_word == "briskoend" ? OUTCOME::ok : OUTCOME::syntax;
}

// The words of one statement, from "p" to the first word after it.
OUTCOME CDF_READER::read_statement(STATEMENT& s) {
    if (!expect("actioncode")) return OUTCOME::syntax;
    m_in.read_word(s.action);
    stl_tolower(s.action);
    if (!expect("device")) return OUTCOME::syntax;

    next();
    if (m_word == "mfrcode") {
        m_in.read_word(s.mfr);
        next();
    }
    if (s.mfr.empty()) s.mfr = m_default_mfr;
    if (stl_tolower_copy(s.mfr) != "6e") return OUTCOME::syntax;

    if (m_word != "partname") return OUTCOME::syntax;
    m_in.read_word(s.part_name);
    if (s.part_name.empty()) return OUTCOME::syntax;

    next();
    if (m_word == "path") {
        m_in.read_word(s.path_text);
        next();
    }
    if (m_word == "file") {
        m_in.read_word(s.file_text);
        next();
    }
    if (m_word == "mfrspec") {
        s.has_mfrspec = true;
        if (!expect("opmask")) return OUTCOME::syntax;
        s.opmask = number();
        next();
        const OUTCOME outcome = read_options(s);
        if (outcome != OUTCOME::ok) return outcome;
    }

    const bool has_file = !s.file_text.empty();
    if (!s.has_mfrspec) {
        if (s.action == "cfg" || s.action == "vfy" || s.action == "rd") {
            if (!has_file) return OUTCOME::syntax;
            s.opmask = s.action == "cfg" ? 1u : s.action == "vfy" ? 2u : 8u;
        } else if (s.action == "uid" || s.action == "mid" || s.action == "ign" || s.action == "ext") {
            s.opmask = 0;
        } else {
            return OUTCOME::syntax;
        }
    }
    return OUTCOME::ok;
}

// The MfrSpec options after OpMask, each at most once and in table order.
OUTCOME CDF_READER::read_options(STATEMENT& s) {
    static const std::vector<std::vector<std::string>> k_options = {
        {"sec_device"}, {"child_opmask"}, {"fullpath"},   {"ipspath"},     {"ekppath"},
        {"pflpath"},    {"sflpath"},      {"prpofpath"},  {"prpofopmask"}, {"hkypath", "fusepath"},
        {"hkyopmask", "fuseopmask"}};
    size_t next_option = 0;
    for (;;) {
        size_t found = k_options.size();
        for (size_t i = 0; i < k_options.size() && found == k_options.size(); ++i)
            for (const std::string& keyword : k_options[i])
                if (m_word == keyword) found = i;
        if (found == k_options.size()) return OUTCOME::ok;
        if (found < next_option) return OUTCOME::syntax;
        next_option = found + 1;

        const std::string option = k_options[found][0];
        if (option == "sec_device") {
            std::string name;
            m_in.read_word(name);
            s.sec_devices.push_back(name);
            while (stl_tolower_copy(next().substr(0, 3)) == "cfi") {
                if (s.sec_devices.size() >= k_max_slots) return OUTCOME::syntax;
                s.sec_devices.push_back(m_word);
            }
            continue;
        }
        if (option == "child_opmask") {
            const uint32_t count = number();
            if (count > k_max_slots) return OUTCOME::syntax;
            for (uint32_t i = 0; i < count; ++i) s.child_masks.push_back(number());
        } else if (option == "fullpath") {
            m_in.read_word(s.file_text);
            s.path_text.clear();
        } else if (option == "ipspath") {
            m_in.read_word(s.ips_path);
        } else if (option == "ekppath") {
            m_in.read_word(s.ekp_path);
        } else if (option == "pflpath") {
            const size_t count = s.sec_devices.size() > 1 ? s.sec_devices.size() : 1;
            for (size_t i = 0; i < count; ++i) {
                std::string pfl;
                m_in.read_word(pfl);
                s.pfl_paths.push_back(pfl);
            }
        } else if (option == "sflpath") {
            m_in.read_word(s.sfl_path);
        } else if (option == "prpofpath") {
            m_in.read_word(s.prpof_path);
        } else if (option == "prpofopmask") {
            s.prpof_opmask = number();
        } else if (option == "hkypath") {
            m_in.read_word(s.fuse_path);
        } else {
            s.fuse_opmask = number();
        }
        next();
    }
}

// The PFLPath child file of flash device i: placed on its secondary device,
// or loaded into the image when no secondary device was named.
OUTCOME CDF_READER::pfl_child(PGM_CHAIN_ELEMENT* element, const STATEMENT& s, uint32_t i, bool multiple) {
    FIO_PATH child(s.pfl_paths[i]);
    if (!FIO_FILE_SYSTEM::exists(child)) {
        if (m_missing_as_partial)
            pgmio_post(pgmio_msg_e_partial_missing_file(child.fullpath()));
        else
            pgmio_post(pgmio_msg_e_missing_file(child.fullpath(), "Chain Description File", m_path.fullpath()));
        return OUTCOME::ok;
    }
    if (!s.sec_devices.empty()) {
        if (multiple) {
            element->set_flash_index(i);
            element->setup_cfi_child_device(s.sec_devices[i], child, i);
        } else {
            element->setup_cfi_child_device(s.sec_devices[0], child);
        }
        return OUTCOME::ok;
    }
    if (element->get_bitfield() != nullptr) {
        element->load_child_data(child, false, 0);
        return OUTCOME::ok;
    }
    return OUTCOME::syntax;
}

// The fuse file, and for a fuse-only element its fuse helper image.
OUTCOME CDF_READER::fuse(PGM_CHAIN_ELEMENT* element, const STATEMENT& s) {
    element->set_fuse_path(FIO_PATH(s.fuse_path), 0);
    element->set_fuse_operation_mask(s.fuse_opmask);
    if (!element->get_path().fullpath().empty()) return OUTCOME::ok;
    // A fuse-only element takes the device's fuse helper image as its image;
    // one that already has a helper image, or an image of another kind (the
    // blank one of a flash device set-up), cannot take it.
    if (!element->get_helper_path().fullpath().empty() || element->get_bitfield() != nullptr)
        return OUTCOME::syntax;
    return element->setup_fuse_helper_image(s.part_name) ? OUTCOME::ok : OUTCOME::failed;
}

OUTCOME CDF_READER::build(STATEMENT& s) {
    auto element = std::make_unique<PGM_CHAIN_ELEMENT>(nullptr);
    element->set_operation_mask(s.opmask);

    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(s.part_name);
    if (device != nullptr) {
        if (device->get_family_type() == DEV_FAMILY_ASC) {
            m_has_asc_device = true;
            if (!s.sec_devices.empty()) {
                pgmio_post(pgmio_msg_e_unsupported_child_device());
                return OUTCOME::failed;
            }
        }
        element->set_position(m_next_position++);
    }

    if (!s.file_text.empty()) {
        element->set_path(FIO_PATH(s.path_text + s.file_text));
        FIO_PATH reference(m_path);
        if (!PGM_CHAIN_ELEMENT::create_chain_element(element.get(), true, &reference, true,
                                                     PGMIO_CS_1BIT_PASSIVE_SERIAL, m_missing_as_partial, true,
                                                     false))
            return OUTCOME::failed;
    } else {
        if (device == nullptr) {
            pgmio_post(pgmio_msg_e_unsupported_device(s.part_name));
            return OUTCOME::failed;
        }
        element->set_device(device);
        if (!element->create_pcf_tree(false)) return OUTCOME::failed;
    }

    if (!s.ips_path.empty()) element->set_ips_path(FIO_PATH(s.ips_path));
    if (!s.ekp_path.empty()) element->set_ekp_path(FIO_PATH(s.ekp_path));

    const uint32_t flash_count = static_cast<uint32_t>(s.sec_devices.size());
    const std::string secondary = s.sec_devices.empty() ? std::string() : s.sec_devices[0];
    s.pfl_paths.resize(flash_count > 1 ? flash_count : 1);
    if (flash_count > 1) {
        std::unique_ptr<PGMIO_BITFIELD> copy;
        if (element->get_bitfield() != nullptr) copy = std::make_unique<PGMIO_BITFIELD>(*element->get_bitfield(), 0);
        element->setup_cfi_child_devices(s.sec_devices, 0, flash_count);
        if (copy) element->merge_flash_mapping(copy.get(), 0);
        copy.reset();
        for (uint32_t i = 0; i < flash_count; ++i) {
            if (!s.pfl_paths[i].empty()) {
                if (pfl_child(element.get(), s, i, true) == OUTCOME::syntax) return OUTCOME::syntax;
            } else if (is_family(s.sec_devices[i], DEV_FAMILY_KOVAR_CFI)) {
                // The flash device set up is the current one: make it flash i.
                element->set_flash_index(i);
                element->setup_cfi_child_device(&s.sec_devices[i], 0, i == 0);
            }
        }
    } else if (!s.pfl_paths[0].empty()) {
        if (pfl_child(element.get(), s, 0, false) == OUTCOME::syntax) return OUTCOME::syntax;
    } else if (is_family(secondary, DEV_FAMILY_KOVAR_CFI)) {
        std::string name = secondary;
        element->setup_cfi_child_device(&name, 0, true);
    }

    // Serial flash loader. A child file needs an image to go into: a
    // statement whose element has none after the set-up is refused.
    if (!s.sfl_path.empty()) {
        std::string name = secondary;
        element->setup_child_device(&name, 0, true);
        if (element->get_bitfield() == nullptr) return OUTCOME::syntax;
        FIO_PATH sfl(s.sfl_path);
        element->load_child_data(sfl, true, 0);
        element->set_has_sfl_child(true);
    } else if (is_family(secondary, DEV_FAMILY_ASC)) {
        std::string name = secondary;
        element->setup_child_device(&name, 0, true);
        const std::string joined = s.path_text + s.file_text;
        if (!joined.empty()) {
            FIO_PATH joined_path(joined);
            const FIO_EXTENSION_TYPE type = FIO_EXTENSION_TYPE_INFO::get_extension_type("." + joined_path.extension());
            if (type != FIO_EXT_SOF && type != FIO_EXT_RBF) {
                if (element->get_bitfield() == nullptr) return OUTCOME::syntax;
                element->load_child_data(joined_path, true, 0);
            }
        }
    }

    if (!s.prpof_path.empty()) {
        element->set_prpof(FIO_PATH(s.prpof_path));
        element->set_prpof_operation_mask(s.prpof_opmask);
    }
    if (!s.fuse_path.empty()) {
        const OUTCOME outcome = fuse(element.get(), s);
        if (outcome != OUTCOME::ok) return outcome;
    }
    for (uint32_t i = 0; i < s.child_masks.size(); ++i) element->set_child_operation_mask(s.child_masks[i], i);

    pgmio_push_back_owned(m_chain, std::move(element));
    return OUTCOME::ok;
}

void empty_chain(std::vector<PGM_CHAIN_ELEMENT*>& chain) {
    for (PGM_CHAIN_ELEMENT* element : chain) delete element;
    chain.clear();
}

}  // namespace

bool PGMIO_CDF::read(const FIO_PATH& path, PGM_PROGRAMMING_MODE& mode, std::vector<PGM_CHAIN_ELEMENT*>& chain,
                     uint32_t& frequency, PGM_UPDATE_DEVICE_FUNC decide, bool missing_as_partial) {
    const FIO_EXTENSION_TYPE type = FIO_EXTENSION_TYPE_INFO::get_extension_type("." + path.extension());
    if (type == FIO_EXT_JCF) return read_jcf_file(path, mode, chain, decide);
    if (type == FIO_EXT_CDF) return read_cdf_file(path, mode, chain, missing_as_partial, frequency);
    if (type == FIO_EXT_FCF) return read_fcf_file(path, mode, chain);
    pgmio_post(pgmio_msg_e_unsupported_config_file(path.fullpath()));
    return false;
}

bool PGMIO_CDF::read_cdf_file(const FIO_PATH& path, PGM_PROGRAMMING_MODE& mode,
                              std::vector<PGM_CHAIN_ELEMENT*>& chain, bool missing_as_partial, uint32_t& frequency) {
    mode = PGM_PROGRAMMING_MODE_JTAG;
    if (!chain.empty()) MSG_INTERNAL_ERROR::report("chain.size() == 0", "PGMIO", k_read_source, __LINE__);
    ZOD_AVOICE_INDEX::get_user_device_list();

    PGMIO_CDF_IFILE in(path, 0);
    if (!in.opened()) {
        pgmio_post_file_io_error(path.fullpath());
        return true;
    }
    // The vendor section's values reach the caller only when the whole file
    // was read.
    PGM_PROGRAMMING_MODE read_mode = PGM_PROGRAMMING_MODE_JTAG;
    uint32_t read_frequency = frequency;
    CDF_READER reader(path, in, chain, missing_as_partial);
    const OUTCOME outcome = reader.run(read_mode, read_frequency);
    if (outcome == OUTCOME::ok) {
        mode = read_mode;
        frequency = read_frequency;
        return true;
    }
    if (outcome == OUTCOME::syntax) pgmio_post(pgmio_msg_e_syntax_error(in.line_count() + 1, path.fullpath()));
    empty_chain(chain);
    return false;
}
