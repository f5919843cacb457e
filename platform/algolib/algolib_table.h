// algolib: the algorithm table (families, keys, objects, procedures, APIs)
// as the stand-in keeps it after reading `<database>/algolib/algorithms.json`
// or a table a test installed. Internal to the stand-in; format in
// docs/algolib.md.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct ALGOLIB_KEY {
    std::string family;
    uint32_t type = 0;
    uint32_t bit = 0;
    std::string operation;
    std::string object;
    std::string action;
    uint32_t flags = 0;
};

struct ALGOLIB_PARAM {
    std::string name;
    uint32_t type = 0;
    uint32_t size = 0;
    bool exclude = false;
};

struct ALGOLIB_PROC {
    std::vector<ALGOLIB_PARAM> params;
    std::vector<std::string> calls;  // procedure names
    std::vector<std::string> apis;   // API names
};

struct ALGOLIB_API {
    std::string jstr;         // the name the bodies call
    std::string record_jstr;  // the short name the procedure's record carries
};

// One step of an operation's sequence: an instruction load (the family's
// instruction of that name), a data scan (what it shifts: CONFIG_DATA,
// FLASH_DATA, FLASH_VERIFY, FLASH_BLANK, KEY_DATA, FUSE_DATA, FUSE_VERIFY,
// or one of the family's status reads STATUS, KEY_STATUS, FLASH_STATUS) or
// a wait of `number` clock cycles.
struct ALGOLIB_STEP {
    enum KIND { IR, DR, WAIT } kind = WAIT;
    std::string name;
    uint32_t number = 0;
};

// A status read: the value the family's status register holds, compared
// where the mask is 1 (the register is the family's DR length long).
struct ALGOLIB_STATUS {
    uint32_t expect = 0;
    uint32_t mask = 0;
};

// What the table knows of a family's device: its instruction codes and its
// status reads by step name: STATUS once configured ("status"), KEY_STATUS
// once a key is programmed ("key_status"), FLASH_STATUS with its flash
// ready ("flash_status").
struct ALGOLIB_FAMILY {
    std::map<std::string, uint32_t> instructions;
    std::map<std::string, ALGOLIB_STATUS> statuses;
};

struct ALGOLIB_OBJECT {
    ALGOLIB_PROC main;
    std::string sequence;  // the name of its operations' sequences
    std::map<std::string, std::string> actions;                // action -> procedure name
    std::map<std::string, std::vector<std::string>> optional;  // action -> Boolean parameter names
};

struct ALGOLIB_TABLE {
    std::map<int32_t, std::string> family_names;
    std::map<std::string, uint32_t> n_dr_bits;  // by family name
    std::vector<ALGOLIB_KEY> keys;
    std::map<std::string, ALGOLIB_OBJECT> objects;
    std::map<std::string, ALGOLIB_PROC> procs;
    std::map<std::string, ALGOLIB_API> apis;
    std::map<std::string, ALGOLIB_FAMILY> families;  // by family name
    // Sequence name -> operation -> its steps.
    std::map<std::string, std::map<std::string, std::vector<ALGOLIB_STEP>>> sequences;
};

// Parses a table; null when the text is no table.
std::shared_ptr<const ALGOLIB_TABLE> algolib_parse_table(const std::string& text);
// The table in use: an installed one, else the database file's (read again
// when the database folder changes; an unreadable file gives an empty table).
std::shared_ptr<const ALGOLIB_TABLE> algolib_table();
// The table's family name of a family number ("" when none).
std::string algolib_table_family_name(const ALGOLIB_TABLE& table, int32_t family);
// The family's DR length (32 when the table names none).
uint32_t algolib_table_n_dr_bits(int32_t family);
// Installs a table a test gives ("" drops it and rereads the file).
bool algolib_install_table(const std::string& text);
// The table's entry whose key text (family ":" engine-type name ":"
// operation) is `key`; null when none.
const ALGOLIB_KEY* algolib_find_key(const ALGOLIB_TABLE& table, const std::string& key);

// Test hooks as the algorithm objects consult them (algolib_objects.cpp).
#include "algolib/algolib.h"
bool algolib_hook_fails_check(const std::string& key);
bool algolib_hook_fails_generate(const std::string& key);
size_t algolib_hook_record_run(const PGMALGO_TEST_HOOKS::RUN& run);
void algolib_hook_update_run(size_t index, const PGMALGO_TEST_HOOKS::RUN& run);
