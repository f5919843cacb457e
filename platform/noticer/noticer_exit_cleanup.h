// noticer: the cleanups an internal error runs before it ends the process.
//
// MSG_INTERNAL_ERROR::report ends the process with _exit (no atexit handler
// or static destructor runs on a broken state), so what a dead process must
// not leave behind is removed by the functions added here, run just before.
// Added by pathkit's temporary output files.
#pragma once

// Adds `cleanup` (adding it twice adds it once; there is room for four). It
// must not allocate, nor wait on a lock the failing thread may hold.
void msg_add_internal_error_cleanup(void (*cleanup)());
