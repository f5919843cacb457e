// Shared by the ISC writer and the family sections of PGMIO_JAM: the checked
// way to the ISC device's first programming-control record, and the families
// whose array words the ISC writer and the verify masks know.
#pragma once

#include "pgmio_enums.h"

class PGMIO_JAM;
class PGMIO_PCF_INFO;
class PGMIO_PCF_FILE_INFO;

// OLVAN3000A, OLVAN7000AE and OLVAN7000B.
bool pgmio_jam_is_1532_family(DEV_FAMILY_ENUM family);

// The first device's programming-control info (tree_info_pp[0], the last
// device of the chain) and the first record of its tree; each missing link
// is an internal error.
const PGMIO_PCF_FILE_INFO* pgmio_jam_first_record(const PGMIO_JAM& writer, PGMIO_PCF_INFO** info);
