// The JTAG-chain standard files of an output path
// (PGMIO_POFIO_UTIL_EXPORT::write_standard_files): a chain read from the
// programming files just written, the supported-file set that decides each
// kind (also the output dispatch's), the regression-mode test and the
// substitute element of regression runs. The STAPL, byte-code, IEEE 1532
// and SVF writers are reached through h/pgmio_output_seam.h, the
// configuration-device hexadecimal file through pgmio_write_hexout_file.
// Called by the output dispatch (PGMIO_ASSEMBLER_SCRIBE).
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_file_options.h"
#include "pgmio_flash_mapping_room.h"
#include "pgmio_hexout.h"
#include "pgmio_msg.h"
#include "pgmio_output_dispatch.h"
#include "pgmio_output_seam.h"
#include "pgmio_svf_export.h"
#include "prefstore/prefstore.h"
#include "pgmio_owned_push.h"

namespace {

// Kind numbers are bit positions in the words that requested_kinds and family_kinds build, so one
// AND compares the two sets: kind 1 gives 0x2, kind 15 gives 0x8000. The shift needs a kind below
// 32.
constexpr uint32_t bit(uint32_t kind) { return 1u << kind; }

// The kinds each user family supports (every other family: the default).
uint32_t family_kinds(const ZOD_AVOICE* device) {
    // The switch below does not name these families; without this test they would fall to the
    // default set, which lacks the ISC and PLD_POF kinds.
    if (pgmio_is_olvan_family(device->get_user_family_type()))
        return bit(PGMIO_KIND_JAM) | bit(PGMIO_KIND_JBC) | bit(PGMIO_KIND_ISC) | bit(PGMIO_KIND_SVF) |
               bit(PGMIO_KIND_PLD_POF);
    switch (device->get_user_family_type()) {
        case DEV_FAMILY_ASC:
        case DEV_FAMILY_LCV1:
            return bit(PGMIO_KIND_POF);
        case DEV_FAMILY_LCV2:
            return bit(PGMIO_KIND_CFG_JAM) | bit(PGMIO_KIND_CFG_JBC) | bit(PGMIO_KIND_CFG_SVF) | bit(PGMIO_KIND_POF);
        case DEV_FAMILY_TRENN6K:
            return bit(PGMIO_KIND_RBF) | bit(PGMIO_KIND_TTF) | bit(PGMIO_KIND_HEXOUT) | bit(PGMIO_KIND_SOF) |
                   bit(PGMIO_KIND_POF);
        case DEV_FAMILY_KOVAR_CFI:
            return bit(PGMIO_KIND_CFG_JAM) | bit(PGMIO_KIND_CFG_JBC) | bit(PGMIO_KIND_CFG_HEXOUT) |
                   bit(PGMIO_KIND_CFG_SVF) | bit(PGMIO_KIND_POF);
        case DEV_FAMILY_GALLOCH: {
            uint32_t kinds =
                bit(PGMIO_KIND_CFG_JAM) | bit(PGMIO_KIND_CFG_JBC) | bit(PGMIO_KIND_CFG_SVF) | bit(PGMIO_KIND_POF);
            if (static_cast<int32_t>(device->get_die_type()) == 1113) kinds |= bit(PGMIO_KIND_CFG_HEXOUT);
            return kinds;
        }
        default:
            return bit(PGMIO_KIND_JAM) | bit(PGMIO_KIND_JBC) | bit(PGMIO_KIND_RBF) | bit(PGMIO_KIND_DAT) |
                   bit(PGMIO_KIND_TTF) | bit(PGMIO_KIND_HEXOUT) | bit(PGMIO_KIND_SVF) | bit(PGMIO_KIND_SOF) |
                   bit(PGMIO_KIND_POF);
    }
}

// An option's place in the array is its kind number, so the order must follow the PGMIO_KIND
// constants; moving an entry would request a different kind. Place 0 is a filler. Requesting just
// the jam file (place 1) and the svf file (place 8) gives 0x002 | 0x100 = 0x102.
uint32_t requested_kinds(const PGMIO_FILE_OPTIONS& o) {
    const bool flags[] = {false,
                          o.create_jam_file(),
                          o.create_jbc_file(),
                          o.create_isc_file(),
                          o.create_rbf_file(),
                          o.create_dat_file(),
                          o.create_ttf_file(),
                          o.create_hex_file(),
                          o.create_svf_file(),
                          o.create_cfg_jam_file(),
                          o.create_cfg_jbc_file(),
                          o.create_cfg_isc_file(),
                          o.create_hexpof_file(),
                          o.create_cfg_svf_file(),
                          o.create_sof_file(),
                          o.create_pof_file(),
                          o.create_pld_pof_file()};
    uint32_t word = 0;
    for (uint32_t k = 1; k < std::size(flags); ++k)
        if (flags[k]) word |= bit(k);
    return word;
}

// The components of a full path, first to last.
std::vector<std::string> components(const std::string& full) {
    // Empty components are dropped, so "/a//b/" gives "a" and "b". After a closing slash, start
    // equals full.size(): the search finds no slash, the empty rest is skipped and the loop
    // breaks.
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= full.size()) {
        const size_t slash = full.find('/', start);
        const size_t end = slash == std::string::npos ? full.size() : slash;
        if (end > start) out.push_back(full.substr(start, end - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return out;
}

// The device name with the first `from` replaced by `to`; empty when the
// name lacks it.
std::string replace_first(const std::string& name, const std::string& from, const std::string& to) {
    const size_t at = name.find(from);
    if (at == std::string::npos) return {};
    std::string out = name;
    out.replace(at, from.size(), to);
    return out;
}

// Regression runs replace an Olvan element by the device the regression
// data were taken on. The substitutes' own reading results are not used.
void substitute_for_regression(PGM_CHAIN_ELEMENT*& element) {
    const ZOD_AVOICE* device = element->get_device();
    if (device == nullptr) return;
    // The old element is deleted after the substitute is built, because the maker reads its path
    // and control data. The substitute pointer starts as null since the maker deletes what its
    // slot holds. Assigning through the reference puts the new element into the caller's chain.
    auto replace = [&element](unsigned index, const std::string& name) {
        PGM_CHAIN_ELEMENT* substitute = nullptr;
        pgmio_make_substitute_chain_element(*element, index, name, &substitute);
        delete element;
        element = substitute;
    };
    const DEV_FAMILY_ENUM family = device->get_user_family_type();
    if (family == DEV_FAMILY_OLVAN7000AE) {
        const std::string name = replace_first(device->get_name(), "AE", "B");
        if (!name.empty()) replace(1, name);
    } else if (family == DEV_FAMILY_OLVAN7000S) {
        // This one device is swapped first, with the data of entry 0. The lines below work on
        // whichever element is then in the slot, which is why they fetch the device again.
        if (device->get_name() == "LXR5316VT62") replace(0, "LXR5316VWB300");
        const ZOD_AVOICE* current = element->get_device();
        const std::string name = current != nullptr ? replace_first(current->get_name(), "S", "B") : std::string();
        const PGMIO_PCF_INFO* info = element->get_pcf_info();
        const auto* tree = info != nullptr ? info->get_mapped_tree() : nullptr;
        // The last tree entry supplies the data: a tree of three entries passes index 2. A tree of
        // one entry, or a name without an "S", leaves the element as it is.
        if (!name.empty() && tree != nullptr && tree->size() > 1)
            replace(static_cast<unsigned>(tree->size() - 1), name);
    }
}

// Whether a JTAG-chain kind is wanted at all for this chain kind.
bool any_requested(const PGMIO_FILE_OPTIONS& o, bool cfg_device_chain) {
    if (cfg_device_chain)
        return o.create_cfg_jam_file() || o.create_cfg_jbc_file() || o.create_cfg_svf_file() ||
               o.create_cfg_isc_file() || o.create_hexpof_file();
    return o.create_jam_file() || o.create_jbc_file() || o.create_svf_file() || o.create_isc_file();
}

}  // namespace

bool pgmio_is_olvan_family(DEV_FAMILY_ENUM family) {
    switch (family) {
        case DEV_FAMILY_OLVAN3000A:
        case DEV_FAMILY_OLVAN7000A:
        case DEV_FAMILY_OLVAN7000AE:
        case DEV_FAMILY_OLVAN7000B:
        case DEV_FAMILY_OLVAN7000S:
        case DEV_FAMILY_OLVANV:
        case DEV_FAMILY_RENDLE:
            return true;
        default:
            return false;
    }
}

// Fills the set in place and returns the same pointer. Without a device nothing is supported but
// the requests stay, so a later query for a requested kind warns with an empty device name.
// Without options both words are 0 and queries are silent.
PGMIO_SUPPORTED_FILE* pgmio_build_output_option_flags(PGMIO_SUPPORTED_FILE* set, const ZOD_AVOICE* device,
                                                      const PGMIO_FILE_OPTIONS* options) {
    set->m_requested = options != nullptr ? requested_kinds(*options) : 0;
    set->m_supported = device != nullptr ? set->m_requested & family_kinds(device) : 0;
    set->m_device_name = device != nullptr ? device->get_name() : std::string();
    return set;
}

// A requested kind outside the family gives false and posts a warning; a kind that was not
// requested gives false quietly. Callers can therefore skip a kind without reporting it. A
// repeated query posts the warning again.
bool pgmio_is_file_supported(const PGMIO_SUPPORTED_FILE* set, uint32_t kind, const std::string& extension) {
    // Shifting a 32-bit value by 32 or more is undefined in C++, so such a kind is turned away
    // before bit() sees it.
    if (kind >= 32) return false;
    if ((set->m_supported & bit(kind)) != 0) return true;
    if ((set->m_requested & bit(kind)) != 0)
        pgmio_post(pgmio_msg_w_illegal_file_type_requested(set->m_device_name, extension));
    return false;
}

// pgmio_chiptest turns the mode on whatever the path is. With pgmio_regtest the path must also lie
// in the expected folders, counted from its end.
bool pgmio_is_regtest_mode(const FIO_PATH& path) {
    if (cfg_is_on("pgmio_chiptest", false)) return true;
    if (!cfg_is_on("pgmio_regtest", false)) return false;
    const std::vector<std::string> parts = components(path.fullpath());
    // An accepted path looks like /work/tessaly_regtest/trenn10k/case1/top.sof: the folder name
    // fourth from the end, the family third. With fewer than four components the subtractions
    // below would wrap.
    if (parts.size() < 4) return false;
    if (parts[parts.size() - 4] != "tessaly_regtest") return false;
    static const char* const families[] = {"trenn6k",  "trenn10k", "trenn10ka", "trenn10ke", "ylver20k",
                                           "ylver20ke", "olvan7ka", "olvan7kb",  "olvan7ks",  "olvan7kae"};
    const std::string& family = parts[parts.size() - 3];
    return std::any_of(std::begin(families), std::end(families), [&](const char* f) { return family == f; });
}

// Builds a new element for device_name in *slot, then moves the data of entry tree_index of the
// old element into it. The old element stays the caller's. The result is that of
// create_chain_element alone: the later steps still run when it is false.
bool pgmio_make_substitute_chain_element(PGM_CHAIN_ELEMENT& old, unsigned tree_index, const std::string& device_name,
                                         PGM_CHAIN_ELEMENT** slot) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(device_name);
    if (device == nullptr) FLASH_POF_INTERNAL_ERROR("device != NULL");
    delete *slot;
    *slot = new PGM_CHAIN_ELEMENT(device);
    PGM_CHAIN_ELEMENT* element = *slot;
    const bool result = PGM_CHAIN_ELEMENT::create_chain_element(element, true, nullptr, false,
                                                                static_cast<PGMIO_CONFIG_SCHEME>(0), false, false,
                                                                false);

    // A device whose control data hold no programming bits gets no image: an
    // empty image carries nothing, and the user-code field of its family
    // would lie outside it.
    PGMIO_PCF_INFO* info = element->get_pcf_info();
    if (info != nullptr && info->get_jed_bits_size() != 0) {
        const unsigned n_bits = info->get_jed_bits_size();
        auto* image = new PGMIO_BITFIELD("Programmer", n_bits, false, 0, false, 0, false, 0, false);
        if (info->get_jed_buf() != nullptr && image->get_base_address() != nullptr)
            std::memcpy(image->get_base_address(), info->get_jed_buf(),
                        static_cast<size_t>(std::min<uint64_t>(image->get_byte_size(), info->get_jed_bytes_size())));
        element->set_path(old.get_path());
        element->set_bitfield(image);
        element->create_pcf_tree(false);
        info = element->get_pcf_info();
    }

    // The programming data of the old element's entry move into the new
    // element's first entry, never past either field.
    const PGMIO_PCF_INFO* old_info = old.get_pcf_info();
    const auto* from_tree = old_info != nullptr ? old_info->get_mapped_tree() : nullptr;
    const auto* to_tree = info != nullptr ? info->get_mapped_tree() : nullptr;
    if (from_tree != nullptr && to_tree != nullptr && tree_index < from_tree->size() && !to_tree->empty() &&
        (*from_tree)[tree_index] != nullptr && (*to_tree)[0] != nullptr) {
        const PGMIO_PCF_MAPPED_DATA& from = *(*from_tree)[tree_index];
        PGMIO_PCF_MAPPED_DATA& to = *(*to_tree)[0];
        // Columns are matched by position. With five source cells and three target cells, three
        // are copied; with three and five, the last two target cells keep their values. A source
        // column without cells leaves its target alone.
        for (size_t f = 0; f < from.m_columns.size() && f < to.m_columns.size(); ++f) {
            const PGMIO_PCF_NODE& source = from.m_columns[f];
            PGMIO_PCF_NODE& target = to.m_columns[f];
            if (!source.has_cells()) continue;
            const size_t n = std::min(source.cells.size(), target.cells.size());
            std::copy_n(source.cells.begin(), n, target.cells.begin());
        }
    }
    // Only a tree with a first entry has anything to update.
    if (to_tree != nullptr && !to_tree->empty()) info->svf_update_tree(0);
    return result;
}

// Works in two stages: it reads the programming files into one chain, then writes each wanted kind
// from that chain. A file that cannot be read ends the call with false before an output is
// written. No requested kind, or no input file, counts as success.
bool PGMIO_POFIO_UTIL_EXPORT::write_standard_files(const FIO_PATH& path, const PGMIO_FILE_OPTIONS* options,
                                                   bool cfg_device_chain, bool pof_input,
                                                   std::vector<std::string>* report, std::string suffix,
                                                   FIO_PATH input_path, FIO_PATH output_path) {
    if (options == nullptr) FLASH_POF_INTERNAL_ERROR("file_options != NULL");
    if (!any_requested(*options, cfg_device_chain)) return true;

    // output_path wins over path when it names a file. For a configuration-device chain the suffix
    // argument is not used: top becomes top_lcv.
    FIO_PATH base = !output_path.filename().empty() ? output_path : path;
    base.filename(base.filename() + (cfg_device_chain ? std::string("_lcv") : suffix));

    std::vector<PGM_CHAIN_ELEMENT*> chain;
    // Frees the elements, last first, on every way out, exceptions included. Holding a reference
    // to the vector, it also sees elements pushed later and substitutes put in place of earlier
    // ones.
    struct CHAIN_OWNER {
        std::vector<PGM_CHAIN_ELEMENT*>& chain;
        ~CHAIN_OWNER() {
            for (auto it = chain.rbegin(); it != chain.rend(); ++it) delete *it;
        }
    } owner{chain};

    bool complete = true;
    const unsigned n_files = options->get_n_pof_files();
    for (unsigned n = 0; n < n_files; ++n) {
        pgmio_push_back_owned(chain, std::make_unique<PGM_CHAIN_ELEMENT>());
        FIO_PATH file = input_path;
        if (file.filename().empty()) {
            file = path;
            file.extension(pof_input ? "pof" : "sof");
        }
        // The first file keeps its name and later ones get their number: with three files, top.sof
        // is followed by top_1.sof and top_2.sof.
        if (n > 0) {
            const std::string extension = file.extension();
            file.filename(file.base() + "_" + std::to_string(n) + (extension.empty() ? "" : "." + extension));
        }
        chain.back()->set_path(file);
        const bool created = PGM_CHAIN_ELEMENT::create_chain_element(
            chain.back(), true, nullptr, false, static_cast<PGMIO_CONFIG_SCHEME>(0), false, false, false);
        // The output path, not the input file's, decides the regression mode. The swap happens
        // even after a failed read, but `created` still speaks for the original element, so a
        // substitute does not hide the failure.
        if (pgmio_is_regtest_mode(path)) substitute_for_regression(chain.back());
        if (!created) {
            complete = false;
            break;
        }
    }
    if (!complete) return false;
    if (chain.empty()) return true;

    PGMIO_SUPPORTED_FILE supported;
    pgmio_build_output_option_flags(&supported, chain.front()->get_device(), options);

    // Every requested kind is attempted; a failed one does not stop the
    // others, and the answer is false when any of them failed.
    bool result = true;
    // The report lists only files that were written. A kind skipped as unsupported does not come
    // here, so it costs a warning but not the result.
    auto note = [&](bool written, const char* kind_text, const FIO_PATH& file) {
        if (written && report != nullptr) report->push_back(std::string(kind_text) + " ; " + file.fullpath());
        result = result && written;
    };
    struct JAM_KIND {
        uint32_t kind;
        uint32_t cfg_kind;
        const char* extension;
        const char* text;
    };
    static const JAM_KIND jam_kinds[] = {
        {PGMIO_KIND_JAM, PGMIO_KIND_CFG_JAM, "jam", "JEDEC STAPL ASCII file"},
        {PGMIO_KIND_JBC, PGMIO_KIND_CFG_JBC, "jbc", "STAPL Byte Code file"},
        {PGMIO_KIND_ISC, PGMIO_KIND_CFG_ISC, "isc", "IEEE-1532 data file"},
    };
    // One writer serves the three kinds and is told apart only by the extension in `file`, so that
    // must be set before the call.
    for (const JAM_KIND& k : jam_kinds) {
        if (!pgmio_is_file_supported(&supported, cfg_device_chain ? k.cfg_kind : k.kind, k.extension)) continue;
        FIO_PATH file = base;
        file.extension(k.extension);
        note(pgmio_jam_create_output_file(chain, file, false), k.text, file);
    }

    if (pgmio_is_file_supported(&supported, cfg_device_chain ? PGMIO_KIND_CFG_SVF : PGMIO_KIND_SVF, "svf")) {
        FIO_PATH file = base;
        file.extension("svf");
        const PGMIO_SVF_OPTIONS* stored = options->get_svf_options();
        PGMIO_SVF_SETTINGS settings;
        std::string frequency;
        // In automatic mode the settings keep their defaults and the frequency text comes from the
        // chain. The braces in the other branch fill PGMIO_SVF_SETTINGS by position, so their
        // order must follow its members.
        if (stored->automatic != 0) {
            pgmio_get_max_tck_frequency(&chain, &frequency);
        } else {
            settings = PGMIO_SVF_SETTINGS{stored->operation, stored->blank_check, stored->tck_hz, stored->voltage,
                                          stored->skip_sram_config};
            frequency = pgmio_svf_frequency_text(stored->tck_hz);
        }
        note(pgmio_svf_create_output_file(settings, chain, frequency, file), "SVF file", file);
    }

    if (cfg_device_chain && pgmio_is_file_supported(&supported, PGMIO_KIND_CFG_HEXOUT, "hexout")) {
        FIO_PATH file = base;
        file.extension("hexout");
        // Whole bytes: a read image's bit count need not be a multiple of 8,
        // and its buffer holds the partial last byte.
        const PGMIO_BITFIELD* image = chain.front()->get_bitfield();
        // Only the first element's image is written; 13 bits take 2 bytes and go out as 16 bits. A
        // missing image counts as a failed write.
        const bool written = image != nullptr && pgmio_write_hexout_file(file, image->get_base_address(),
                                                                         image->get_byte_size() * 8, options,
                                                                         false, true, false, std::string(),
                                                                         image->holds_key_bits());
        note(written, "Kovar Hexadecimal file", file);
    }
    return result;
}
