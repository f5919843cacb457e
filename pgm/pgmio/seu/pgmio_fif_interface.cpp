// PGMIO_FIF_INTERFACE::pgmio_fif_write (pgm/h/pgmio_fif_interface_export.h):
// routes the setup's single device by family to its fault-injection
// contents (ORMANDV, ORMANDVGZ, WENDRALV, DRAVONV: 28nm; WENDRAL10GX,
// CALDRITH: 20nm; TESKAR: 14nm), builds them and writes the file. A request
// the library cannot serve is the user's problem, posted and answered
// false with no file: a chain of other than one device (20398), a family
// without contents or a device without a fault-injection database (210009).
//
// The test hook pgmio_fif_binding() (h/pgmio_output_seam.h) replaces the
// whole call when set. A null setup is an internal error of
// `pgm/pgmio/pgmio_fif_interface`. Caller: the raw output phase.
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_enums.h"
#include "pgmio_fif_contents.h"
#include "pgmio_fif_interface_export.h"
#include "pgmio_format.h"
#include "pgmio_msg.h"
#include "pgmio_output_seam.h"

PGMIO_FIF_BINDING& pgmio_fif_binding() {
    static PGMIO_FIF_BINDING binding;
    return binding;
}

namespace {

enum class FIF_GENERATION { NONE, NM28, NM20, NM14 };

FIF_GENERATION generation_of(DEV_FAMILY_ENUM family) {
    switch (family) {
    case DEV_FAMILY_ORMANDV:
    case DEV_FAMILY_ORMANDVGZ:
    case DEV_FAMILY_WENDRALV:
    case DEV_FAMILY_DRAVONV: return FIF_GENERATION::NM28;
    case DEV_FAMILY_WENDRAL10GX:
    case DEV_FAMILY_CALDRITH: return FIF_GENERATION::NM20;
    case DEV_FAMILY_TESKAR: return FIF_GENERATION::NM14;
    default: return FIF_GENERATION::NONE;
    }
}

}  // namespace

bool PGMIO_FIF_INTERFACE::pgmio_fif_write(const FIO_PATH& path, std::deque<PGMIO_BIT_VECTOR*> frames,
                                          PGMIO_CCF* setup, uint32_t crc) {
    const PGMIO_FIF_BINDING& binding = pgmio_fif_binding();
    if (binding.write) return binding.write(path, frames, setup, crc);

    PGMIO_FIF_REQUIRE(setup != nullptr, "ccf_options != NULL", PGMIO_FIF_SOURCE_INTERFACE);
    const std::vector<PGM_CHAIN_ELEMENT*> chain = setup->get_device_chain(0, 0);
    if (chain.size() != 1) {
        pgmio_post(pgmio_msg_e_fail_to_create_file("FIF", pgmio_fif_file_path(path).fullpath(),
                                                   "A fault-injection file needs exactly one device in the chain."));
        return false;
    }
    const ZOD_AVOICE* device = chain.front()->get_device();
    PGMIO_FIF_REQUIRE(device != nullptr, "element->get_device() != NULL", PGMIO_FIF_SOURCE_INTERFACE);
    const FIF_GENERATION generation = generation_of(device->get_user_family_type());
    if (generation == FIF_GENERATION::NONE || !PGMIO_FIF_CONTENTS::is_device_support_fid_ddb(device)) {
        pgmio_post(pgmio_msg_e_unsupported_device(device->get_name()));
        return false;
    }

    std::unique_ptr<PGMIO_FIF_CONTENTS> contents;
    switch (generation) {
    case FIF_GENERATION::NM28:
        contents = std::make_unique<PGMIO_FIF_CONTENTS_28NM>(path, std::move(frames), setup, crc, FIF_FID_TYPE_FRAME);
        break;
    case FIF_GENERATION::NM20:
        contents = std::make_unique<PGMIO_FIF_CONTENTS_20NM>(path, std::move(frames), setup, crc, FIF_FID_TYPE_FRAME);
        break;
    default:
        contents = std::make_unique<PGMIO_FIF_CONTENTS_14NM>(path, std::move(frames), setup, crc, FIF_FID_TYPE_SECTOR);
        break;
    }
    return contents->build_contents() && contents->write_fif_and_dump();
}
