// genshared: the generator engine stand-in, all of it (option database,
// file types, settings-tree writer and entry points).
//
// Used by brenna.
#pragma once

#include "genshared/kvt_db.h"
#include "genshared/kvt_db_enums.h"
#include "genshared/kvt_file_assistant.h"
#include "genshared/kvt_file_type.h"
#include "genshared/kvt_util.h"
