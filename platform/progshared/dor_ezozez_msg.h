// progshared: console output of plain program texts (DOR_EZOZEZ_MSG).
//
// print_msg writes a text as it is to standard output, with no prefix and
// no line end of its own, and flushes it. Message type and id are accepted
// for the suite's callers; type 0 with id 0 is the plain text the console
// programs print.
//
// Used by brenna's file-information mode.
#pragma once

#include <string>

class DOR_EZOZEZ_MSG {
public:
    static void print_msg(int type, unsigned id, const std::string& text);
};
