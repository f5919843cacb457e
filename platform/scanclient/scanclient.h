// scanclient: the JTAG server client (stand-in).
//
// The JTAG server keeps user-defined JTAG devices: per definition an id code,
// a don't-care mask (stored exactly as the caller gives it), an
// instruction-register length and a name. This stand-in is an in-memory
// server that starts empty with every process; definitions are kept in the
// order they were made.
//
//   bji_define_device(device)        stores a copy of the record (the name is
//                                    copied); 0, or an error code.
//   bji_get_defined_devices(&count, records)
//       records null: *count = number of stored definitions; the answer is
//                     BJI_ERROR_MORE_DATA (47) when there are any, else 0;
//       records given: fills at most *count records in definition order,
//                     sets *count to the number filled and answers 0. The
//                     name pointers of the filled records point to copies
//                     the server keeps until its next bji_get_defined_devices
//                     call or reset.
//   bji_undefine_device(idcode, mask) removes the first definition with
//                                    exactly that id code and stored mask;
//                                    answers 0 also when none has (nothing
//                                    to undefine).
//
// Test hooks (bji_test_*): preload definitions, make the n-th later call of
// an operation answer a given error code without doing anything, read the
// log of every call, and reset the server.
//
// Used by vellum's device index (user-defined devices and the merge of the
// server's devices) and the chain readers that undo their definitions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using BJI_ERROR = int32_t;

constexpr BJI_ERROR BJI_OK = 0;
// An argument is null or unusable.
constexpr BJI_ERROR BJI_ERROR_BAD_ARGUMENT = 1;
// bji_get_defined_devices without records: the caller must pass records.
constexpr BJI_ERROR BJI_ERROR_MORE_DATA = 47;

// One definition as it crosses the client interface.
struct BJI_DEVICE {
    uint32_t idcode = 0;
    uint32_t mask = 0;  // don't-care mask, kept as given
    uint8_t ir_length = 0;
    const char* name = nullptr;  // zero-terminated
};

BJI_ERROR bji_define_device(const BJI_DEVICE* device);
BJI_ERROR bji_get_defined_devices(uint32_t* count, BJI_DEVICE* records);
BJI_ERROR bji_undefine_device(uint32_t idcode, uint32_t mask);

// ---- Test hooks --------------------------------------------------------------

// The operations, for error injection and the call log.
enum class BJI_CALL { DEFINE, GET_DEFINED, UNDEFINE };

// A stored definition, or the arguments of a logged call (a logged GET call
// carries the count it was given in `idcode` and whether records were passed
// in `mask`, 1 or 0).
struct BJI_TEST_DEVICE {
    uint32_t idcode = 0;
    uint32_t mask = 0;
    uint8_t ir_length = 0;
    std::string name;
};
struct BJI_TEST_CALL {
    BJI_CALL call;
    BJI_TEST_DEVICE args;
    BJI_ERROR answer;
};

// Empties the server, the call log and every pending injection.
void bji_test_reset();
// Adds definitions as if they had been defined (not logged).
void bji_test_preload(const std::vector<BJI_TEST_DEVICE>& devices);
// The stored definitions in order.
std::vector<BJI_TEST_DEVICE> bji_test_defined_devices();
// The n-th call (1 = the next one) of `call` from now on answers `error`
// without touching the server. Several injections may be pending.
void bji_test_inject_error(BJI_CALL call, unsigned nth, BJI_ERROR error);
// Every call since the last reset, in order.
std::vector<BJI_TEST_CALL> bji_test_call_log();
// How many calls of one operation the log holds.
size_t bji_test_call_count(BJI_CALL call);
