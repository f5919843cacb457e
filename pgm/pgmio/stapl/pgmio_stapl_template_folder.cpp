// The STAPL template folder (see pgmio_stapl_template_folder.h).
#include "pgmio_stapl_template_folder.h"

#include "basekit/basekit.h"

std::string pgmio_stapl_template_folder() { return gen_get_device_db_fullpath() + "/stapl"; }
