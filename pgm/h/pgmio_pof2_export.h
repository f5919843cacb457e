// The exported entry of the SOF/MSF/PMSF object model. The interfaces it
// leads to are declared in pgmio_pof2_sys.h.
//
// Callers: other programs that load vellum, and the device-programming
// description reader (pgmio_devprog), which creates its bit-section
// definitions through the factory.
#pragma once

#include "pgmio_export.h"

class PGMIO_IPOF2_FACTORY;

// The process-wide factory. The first call creates it; later calls return the
// same object. The caller does not delete it in normal use; deleting it
// through its virtual destructor clears it, and the next call creates a new
// one. Creation and deletion are serialised by a mutex.
PGMIO_EXPORT PGMIO_IPOF2_FACTORY* pgmio_pof2_get_factory();
