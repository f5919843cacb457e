// The STAPL array compressor (LZ77 tokens of the "@" initialiser form).
#include "pgmio_jam_export.h"
