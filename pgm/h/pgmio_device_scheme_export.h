// Whether a device can be configured in a configuration scheme, as the
// setup prechecks' scheme tests hold it: for a check that names the scheme
// before any setup exists (the generator's check of option "mode").
// Defined in the setup room (pgmio_cof_precheck.cpp,
// pgmio_cof_precheck_cfg.cpp), whose scheme tests use them too.
#pragma once

#include "pgmio_enums.h"
#include "pgmio_export.h"

class ZOD_AVOICE;

// True when the modes of the device's first programming-control record (or
// its virtual modes) hold `scheme` (fast passive parallel and passive
// parallel x8 standing for each other; active serial read as x4 on a
// device with a secure device manager); true for a device without
// records, which the prechecks hold otherwise. Posts nothing.
PGMIO_EXPORT bool pgmio_device_takes_scheme(const ZOD_AVOICE* device, PGMIO_CONFIG_SCHEME scheme);

// True when a design image of `device`, made for the configuration scheme
// `image_mode` (its object file's programming mode), can be written for
// `scheme` as a programming file (an active serial scheme takes images
// made for either active serial width; any other scheme its own), or the
// device has no secure device manager, whose images alone record their
// scheme. The setup's mode precheck refuses the others (19114) but for a
// raw output, which it writes with a warning (19185). Posts nothing.
PGMIO_EXPORT bool pgmio_sdm_image_takes_scheme(const ZOD_AVOICE* device, uint32_t image_mode, PGMIO_CONFIG_SCHEME scheme);

// True when configuration device `device` can be used with `scheme` (the
// modes of its first programming-control record hold it, passive parallel
// x8 and fast passive parallel standing for each other), or it has no
// records, which the setup's configuration-device check tells otherwise;
// the check refuses the others (210023). Defined beside that check
// (pgmio_cof_precheck_cfg.cpp). Posts nothing.
PGMIO_EXPORT bool pgmio_config_device_takes_scheme(const ZOD_AVOICE* device, PGMIO_CONFIG_SCHEME scheme);
