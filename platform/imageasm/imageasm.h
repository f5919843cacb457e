// imageasm: the image assembler that opens the object files of devices whose
// device information sets support_ba_flow (stand-in).
//
// The assembler hands out opaque reader handles; a configuration image that
// holds one releases it when it is destroyed (BITASM_MGR::delete_sof_reader_ptr).
// The stand-in issues handles only through its test entry and counts the
// handles alive, so tests can show that every handle issued is released.
//
// Callers: the configuration image's destructor (delete_sof_reader_ptr).
#pragma once

#include <cstddef>

class BITASM_MGR {
public:
    // Releases a reader handle that the assembler issued. Null does nothing;
    // a pointer the assembler did not issue (or already released) is ignored.
    static void delete_sof_reader_ptr(void* handle);

    // ---- Test API -----------------------------------------------------------
    // A new reader handle, alive until delete_sof_reader_ptr releases it.
    static void* test_issue_sof_reader_ptr();
    // Handles issued and not yet released.
    static size_t live_sof_reader_count();
};
