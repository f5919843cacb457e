// genshared: the JTAG road of the generation (JAM, JBC, ISC and SVF
// outputs): a one-element chain of the output's object file, of its flash
// loader for a parallel flash's programming file, or a fuse-only element
// of the DEVICE option's device for key and fuse files, handed to the
// STAPL or SVF writer. See kvt_util_generate.cpp for the request around
// it.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "devinfo/devinfo.h"
#include "flashdb/flashdb.h"
#include "genshared/kvt_db.h"
#include "genshared/kvt_file_assistant.h"
#include "genshared/kvt_util.h"
#include "genshared/kvt_util_ccert.h"
#include "genshared/kvt_util_option_use.h"
#include "genshared/kvt_util_output_road.h"
#include "genshared/kvt_util_schema.h"
#include "genshared/kvt_util_security.h"
#include "genshared/kvt_util_tree.h"
#include "noticer/noticer.h"
#include "pathkit/fio_temp_output.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_ekp_sequence.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_fbgen_proxy_export.h"
#include "pgmio_file_options.h"
#include "pgmio_jam_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_prov_bitstream_builder_export.h"
#include "pgmio_svf_export.h"
#include "pgmio_xml_enum_export.h"
#include "progshared/progshared.h"
#include "progshared/progshared_xml.h"
#include "tree/dor_ezozez_xml_kvt_kvt.h"
#include "pgmio_owned_push.h"

using namespace kvt_tree;

namespace kvt_road {

bool is_parallel_flash(const ZOD_AVOICE* device) {
    return device != nullptr && device->get_user_family_type() == DEV_FAMILY_KOVAR_CFI;
}

namespace {

// The STAPL writer's test replacement (KVT_UTIL_TEST); empty in production.
KVT_JTAG_WRITER& jtag_writer() {
    static KVT_JTAG_WRITER writer;
    return writer;
}

// Replaces an element read from a parallel flash's programming file by the

}  // namespace

// as its flash child, as a chain description file's PFLPath names it.
bool OUTPUT_ROAD::to_flash_loader(PGM_CHAIN_ELEMENT*& element) {
    const std::string* loader = param(settings_of(m_tree), KVT_CMD_PARAM_FLASH_LOADER_FLASH_LOADER);
    const ZOD_AVOICE* host = loader != nullptr ? ZOD_AVOICE_INDEX::lookup_device(*loader) : nullptr;
    if (host == nullptr)
        return fail("A parallel flash is programmed through its loader device: name a known device with the "
                    "flash_loader option.");
    FIO_PATH child(element->get_path().fullpath());
    const std::string flash = element->get_device()->get_name();
    auto replacement = std::make_unique<PGM_CHAIN_ELEMENT>(host);
    replacement->setup_cfi_child_device(flash, child);
    if (!replacement->is_pfl() || replacement->get_bitfield() == nullptr)
        return fail("The flash loader cannot hold the file.");
    replacement->set_path(child);
    if (!replacement->create_pcf_tree(false)) return false;
    // The STAPL file declares the loader device's device and JTAG constants:
    // a device whose record has none cannot carry the loader.
    const PGMIO_PCF_INFO* info = replacement->get_pcf_info();
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = info != nullptr ? info->get_tree() : nullptr;
    const PGMIO_PCF_FILE_INFO* record = records != nullptr && !records->empty() ? records->front() : nullptr;
    if (record == nullptr || record->get_device_constants() == nullptr || record->get_jtag_constants() == nullptr)
        return fail("Device " + *loader + " has no programming data to serve as the loader device of a parallel flash.");
    delete element;
    element = replacement.release();
    return true;
}

// The output's one-element chain, handed to a default STAPL writer; the
// elements are deleted last first whatever happens. An object file is read
// as the JTAG-chain standard files read theirs; key or fuse files make a
// fuse-only element of the DEVICE option's device (as a chain-description
// file's fuse-only element), its fuse paths the files in tree order.
bool OUTPUT_ROAD::write_jtag_file(const std::string& main_file) {
    struct CHAIN {
        std::vector<PGM_CHAIN_ELEMENT*> elements;
        ~CHAIN() {
            for (auto it = elements.rbegin(); it != elements.rend(); ++it) delete *it;
        }
    } chain;
    const DOR_EZOZEZ_XML_ELEMENT* bitstream = first_bitstream(m_tree, m_output);
    if (bitstream == nullptr) return fail("The output file has no bitstream.");
    pgmio_push_back_owned(chain.elements, std::make_unique<PGM_CHAIN_ELEMENT>());
    PGM_CHAIN_ELEMENT* element = chain.elements.back();
    bool loader_used = false;
    if (is_key_or_fuse_kind(input_kind(bitstream))) {
        const ZOD_AVOICE* device =
            ZOD_AVOICE_INDEX::lookup_device(text_or_empty(m_output, KVT_CMD_PARAM_OUTPUT_FILE_DEVICE));
        if (device == nullptr) return fail("The output file names no known device.");
        element->set_device(device);
        if (!element->create_pcf_tree(false)) return false;
        const auto files = key_or_fuse_bitstreams(m_tree);
        if (files.size() > PGM_MAX_FUSE_PATHS) return fail("The output file has too many key or fuse files.");
        for (uint32_t i = 0; i < files.size(); ++i)
            element->set_fuse_path(FIO_PATH(full(text_or_empty(files[i], KVT_CMD_PARAM_BITSTREAM_PATH))), i);
        if (!element->setup_fuse_helper_image()) return false;
    } else {
        element->set_path(FIO_PATH(full(text_or_empty(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH))));
        if (!PGM_CHAIN_ELEMENT::create_chain_element(element, true, nullptr, false)) return false;
        if (is_parallel_flash(element->get_device())) {
            // Only the STAPL procedures drive the loader: an SVF file (or
            // IEEE 1532 data) of the loader device would configure it and
            // program nothing of the flash.
            if (m_type != KVT_FILE_TYPE_JAM && m_type != KVT_FILE_TYPE_JBC)
                return fail("A parallel flash is programmed through its loader device by a STAPL file (.jam or "
                            ".jbc) only.");
            if (!to_flash_loader(chain.elements.back())) return false;
            loader_used = true;
        }
    }
    // The option has no other use on this road: accepted and then ignored,
    // it would leave the user believing a loader was set up.
    if (!loader_used && param(settings_of(m_tree), KVT_CMD_PARAM_FLASH_LOADER_FLASH_LOADER) != nullptr)
        return fail("The flash_loader option names the loader device of a parallel flash's programming file, which "
                    "this input is not.");
    const FIO_PATH output(main_file);
    if (m_type == KVT_FILE_TYPE_SVF) {
        // The file is exactly the output's path; the writer's options stay
        // automatic (no option of brenna sets them).
        std::string frequency;
        PGMIO_SVF::get_max_tck_frequency(&chain.elements, &frequency);
        PGMIO_SVF svf(0, false, 0, 4, false);
        return svf.create_output_file(&chain.elements, frequency, output);
    }
    if (const KVT_JTAG_WRITER& writer = jtag_writer()) return writer(chain.elements, output);
    PGMIO_JAM jam;
    return jam.create_output_file(&chain.elements, output, false);
}

}  // namespace kvt_road

void KVT_UTIL_TEST::set_jtag_writer(KVT_JTAG_WRITER writer) { kvt_road::jtag_writer() = std::move(writer); }
