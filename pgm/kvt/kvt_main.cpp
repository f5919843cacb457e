// brenna's entry point: installs the fatal-error hooks (when exception
// handling is on), sets the message library's stack size to 0 and runs the
// tool framework through the message library's executable wrapper. The
// exit code is the framework's result.
#include "kvt_cmd_framework.h"
#include "noticer/noticer.h"

int main(int argc, char** argv) {
    kvt_cmd_install_exception_hooks();
    msg_set_stack_size(0);
    return msg_exe_main(argc, argv, kvt_cmd_run_framework);
}
