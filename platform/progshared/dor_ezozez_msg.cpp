// progshared: console output of plain program texts (see dor_ezozez_msg.h).
#include "progshared/dor_ezozez_msg.h"

#include <cstdio>

void DOR_EZOZEZ_MSG::print_msg(int, unsigned, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}
