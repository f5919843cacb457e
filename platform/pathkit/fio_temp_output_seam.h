// pathkit: the test seam of FIO_TEMP_OUTPUT's moves (fio_temp_output.h).
//
// Every move of a finished file over its target (a lone commit's, and each
// of a batch's) checks that the temporary name still holds the file
// written, then renames, then checks the target: another user who may
// write the output folder can swap the temporary name between the check
// and the rename, and only the check after the rename catches that. The
// hook here is called in that moment, so a test can make the swap there
// deterministically.
//
// Internal to pathkit and its tests; defined in fio_temp_output.cpp.
#pragma once

#include <string>

// Called with the temporary name and the target of each move, after the
// last check that the name holds the file written and just before the
// rename (or the exchange with an earlier file). Null: none.
using FIO_TEMP_BEFORE_MOVE = void (*)(const std::string& temp, const std::string& target);

// Sets the hook for its lifetime and puts the previous one back (tests;
// set while no other thread commits).
class FIO_TEMP_OUTPUT_SEAM_SCOPE {
public:
    explicit FIO_TEMP_OUTPUT_SEAM_SCOPE(FIO_TEMP_BEFORE_MOVE before_move);
    ~FIO_TEMP_OUTPUT_SEAM_SCOPE();
    FIO_TEMP_OUTPUT_SEAM_SCOPE(const FIO_TEMP_OUTPUT_SEAM_SCOPE&) = delete;
    FIO_TEMP_OUTPUT_SEAM_SCOPE& operator=(const FIO_TEMP_OUTPUT_SEAM_SCOPE&) = delete;

private:
    FIO_TEMP_BEFORE_MOVE m_previous;
};
