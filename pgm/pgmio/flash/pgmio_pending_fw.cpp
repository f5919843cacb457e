// Placeholder definitions of the firmware image assembly, pointer block and
// helper image until their sources land; each refuses or does nothing.
#include "pgmio_fw_image.h"

bool pgmio_create_helper_image(PGMIO_CCF*, int) { return false; }
