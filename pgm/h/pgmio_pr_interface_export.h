// The whole-file operations of partial reconfiguration (PR): the class of
// static members PGMIO_PR_INTERFACE (no data, no state).
//
//   process_pr_commands          the PR bitstream of a setup's single chain
//                                element, written to the setup's output
//   process_hps_data_encryption  hard-processor-system data encrypted for a
//                                PR flow by the external encryption tool
//   merge_pr_files               two, or n, masked object files (MSF) or
//                                partial masked object files (PMSF) of one
//                                device merged into one file of that kind
//   pgmio_pr_generate_pmsf       a PMSF from a region's MSF and a full
//                                design's SRAM object file (SOF)
//   pgmio_pr_verify_invariance   a PR design's SOF against its base SOF on
//                                the bits an MSF's change mask marks
//   read_pmsf_file               a PMSF put into a conversion setup as its
//                                one SRAM input, with the PR options
//
// Callers: the secondary-file writer of the output writers
// (PGMIO_ASSEMBLER_SCRIBE::write_pmsf_secondary_file: read_pmsf_file, then
// process_pr_commands) and other tools of the suite (every member).
//
// Where the members are defined:
//   pgm/pgmio/pr/pgmio_pr_commands.cpp   process_pr_commands,
//                                        process_hps_data_encryption
//   pgm/pgmio/pr/pgmio_pr_interface.cpp  the merges, PMSF generation, the
//                                        invariance check, read_pmsf_file
//                                        and the helpers below
//
// Every failure a user can cause is a posted catalog message and a false
// result; nothing is left half-written.
#pragma once

#include <string>
#include <vector>

#include "pathkit/fio_extension.h"
#include "pathkit/pathkit.h"
#include "pgmio_export.h"

class PGMIO_CCF;
class PGMIO_BITFIELD;
class PGMIO_PR_MASK;

class PGMIO_EXPORT PGMIO_PR_INTERFACE {
public:
    // ---- PR command flows
    // The PR bitstream of the setup's one chain element, written to the
    // setup's output file. True when it was written.
    static bool process_pr_commands(PGMIO_CCF* ccf_options);
    // The HPS data of `hps_path` encrypted (optionally wrapped in PR
    // instructions first) into the setup's output file.
    static bool process_hps_data_encryption(PGMIO_CCF* ccf_options, FIO_PATH hps_path);

    // ---- merging
    // Merges two files of kind `ext_type` (FIO_EXT_MSF or FIO_EXT_PMSF) of
    // one device into `output`. True when the output was written.
    static bool merge_pr_files(const FIO_PATH& input1, const FIO_PATH& input2, const FIO_PATH& output,
                               FIO_EXTENSION_TYPE ext_type);
    // Merges the `n_sum_input_files` paths of `input_files` into `output`
    // through two-file merges and intermediate files "<base>__<k>.<ext>"
    // beside the output. True when every merge succeeded.
    static bool merge_pr_files(const FIO_PATH* input_files, const FIO_PATH& output, FIO_EXTENSION_TYPE ext_type,
                               int n_sum_input_files);

    // ---- PMSF files and invariance
    // Writes the PMSF `pmsf`: the SOF's image with the MSF's PR mask,
    // sensitivity map and PR identification. True when it was written.
    static bool pgmio_pr_generate_pmsf(const FIO_PATH& msf, const FIO_PATH& sof, const FIO_PATH& pmsf);
    // True when all three files were read and the PR SOF equals the base SOF
    // on every bit the MSF's change mask marks.
    static bool pgmio_pr_verify_invariance(const FIO_PATH& msf, const FIO_PATH& base_sof, const FIO_PATH& pr_sof);
    // Adds `pmsf` to the setup as chain element 0 of page 0 and sets the
    // compression flags. `smsf` and `pr_base_sof` may be null. True when the
    // file was added.
    static bool read_pmsf_file(PGMIO_CCF* ccf_options, FIO_PATH& pmsf, bool compress, bool dynamic_compression,
                               bool seu_recovery, FIO_PATH* smsf, FIO_PATH* pr_base_sof);

private:
    friend struct PGMIO_PR_INTERFACE_TEST_PEER;

    // Merges of the parts of two inputs; each new object belongs to the
    // caller.
    static bool merge_pr_masks(PGMIO_PR_MASK* mask1, PGMIO_PR_MASK* mask2, PGMIO_PR_MASK** merged);
    static bool merge_pr_bitfields(PGMIO_PR_MASK* mask1, PGMIO_PR_MASK* mask2, PGMIO_BITFIELD* image1,
                                   PGMIO_BITFIELD* image2, PGMIO_BITFIELD** merged);
    static bool merge_byte_array(std::vector<unsigned char>* array1, std::vector<unsigned char>* array2,
                                 std::vector<unsigned char>** out);

    // The ten buffer merges: `*out` points to an existing vector, which the
    // optional buffers' merges delete (leaving null) when neither input
    // has the buffer.
    static bool merge_change_masks(PGMIO_PR_MASK* mask1, PGMIO_PR_MASK* mask2, std::vector<unsigned char>** out);
    static bool merge_freeze_masks(PGMIO_PR_MASK* mask1, PGMIO_PR_MASK* mask2, std::vector<unsigned char>** out);
    static bool merge_freeze_ram_masks(PGMIO_PR_MASK* mask1, PGMIO_PR_MASK* mask2,
                                       std::vector<unsigned char>** out);
    static bool merge_initialized_eram_masks(PGMIO_PR_MASK* mask1, PGMIO_PR_MASK* mask2,
                                             std::vector<unsigned char>** out);
    static bool merge_ram_powerdown_masks(PGMIO_PR_MASK* mask1, PGMIO_PR_MASK* mask2,
                                          std::vector<unsigned char>** out);
    static bool merge_eram_masks(PGMIO_PR_MASK* mask1, PGMIO_PR_MASK* mask2, std::vector<unsigned char>** out);
    static bool merge_lutram_masks(PGMIO_PR_MASK* mask1, PGMIO_PR_MASK* mask2, std::vector<unsigned char>** out);
    static bool merge_lutram_prev_masks(PGMIO_PR_MASK* mask1, PGMIO_PR_MASK* mask2,
                                        std::vector<unsigned char>** out);
    static bool merge_v27_up_masks(PGMIO_PR_MASK* mask1, PGMIO_PR_MASK* mask2, std::vector<unsigned char>** out);
    static bool merge_v27_down_masks(PGMIO_PR_MASK* mask1, PGMIO_PR_MASK* mask2, std::vector<unsigned char>** out);

    // Names and sizes.
    static int get_mask_size(std::vector<unsigned char>* v);
    static bool have_same_mask_size(std::vector<unsigned char>* a, std::vector<unsigned char>* b);
    static std::string string_to_lowercase(std::string text);
    static bool have_same_part_name(std::string name1, std::string name2);
    static bool is_static_msf(const FIO_PATH& path);
};
