// Whether a device can be configured in a configuration scheme, as the
// setup prechecks' scheme tests hold it: for a check that names the scheme
// before any setup exists (the generator's check of option "mode").
// Defined in the setup room (pgmio_cof_precheck.cpp), whose scheme tests
// use it too.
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
