// genshared: the compact-certificate and provisioning-image outputs (see
// kvt_util_ccert.h; the keyword table and the option mapping are in
// docs/brenna.md).
#include "genshared/kvt_util_ccert.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <string>
#include <vector>

#include "algolib/algolib.h"
#include "genshared/kvt_db.h"
#include "genshared/kvt_util.h"
#include "genshared/kvt_util_option_use.h"
#include "genshared/kvt_util_schema.h"
#include "genshared/kvt_util_tree.h"
#include "noticer/noticer.h"
#include "pgmio_compact_cert_writer_export.h"
#include "pgmio_device_export.h"
#include "pgmio_prov_bitstream_builder_export.h"
#include "progshared/progshared.h"
#include "progshared/progshared_xml.h"

using kvt_tree::read_switch;
using kvt_tree::text_or_empty;

namespace {

using TYPE = PGM_COMPACT_CERT::TYPE;
using SUBTYPE = PGM_COMPACT_CERT::SUBTYPE;

// The compact-certificate writer's note on an unsigned certificate.
constexpr unsigned int k_unsigned_certificate_note = 21850;

// A null answer means the option is not given; the callers here test for it before they
// dereference the pointer, and a missing option is no error by itself.
const std::string* param(const DOR_EZOZEZ_XML_ELEMENT* node, int parameter) {
    return kvt_param_text(node, parameter);
}

KVT_FILE_TYPE type_of(const DOR_EZOZEZ_XML_ELEMENT* output) {
    return kvt_tree::known_type(text_or_empty(output, KVT_CMD_PARAM_OUTPUT_FILE_TYPE));
}

// The number of an option when it is given and reads; `read` picks the kind.
template <typename READ>
bool given(const DOR_EZOZEZ_XML_ELEMENT* node, int parameter, uint32_t& value, READ read) {
    // When the option is missing, `read` is not called and `value` keeps what the caller had in
    // it. kvt_ccert_info relies on this: a field of its request stays at its own default unless
    // the option is there.
    const std::string* text = param(node, parameter);
    return text != nullptr && read(*text, value);
}

// Gives the library conversion the shape `given` expects of its `read` argument. check_values uses
// it too, so a number that passes the check is converted by the same rule when the request is
// built.
bool read_number(const std::string& text, uint32_t& value) {
    return PROGSHARED::convert_user_string_to_dword(text, value);
}

// The answer tells whether the option was given and reads as a switch, not whether it is on; that
// goes to `value`. A caller must look at both, since "off" answers true with `value` false.
bool given_switch(const DOR_EZOZEZ_XML_ELEMENT* node, int parameter, bool& value) {
    const std::string* text = param(node, parameter);
    return text != nullptr && read_switch(*text, value);
}

// The ";"-separated file list of an option, each piece trimmed; empty
// pieces dropped.
std::vector<std::string> file_list(const DOR_EZOZEZ_XML_ELEMENT* node, int parameter) {
    // A missing option gives an empty list, and so does one that holds nothing but separators.
    // kvt_write_provision_image therefore asks param() first whether the option is there at all.
    std::vector<std::string> pieces;
    std::string error;
    if (const std::string* text = param(node, parameter))
        PROGSHARED::split_string(*text, ";", true, false, 0xFFFFFFFFu, pieces, error, false);
    return pieces;
}

// `what` completes the sentence and brings its own full stop: for the text "abc" and "is not a
// number." the message ends in `is not a number.` right after the option's name.
void value_error(const std::string& text, int parameter, const char* what) {
    progshared_post_settings_error("Value \"" + text + "\" of option \"" + KVT_DB::get_option_name(parameter) +
                                   "\" " + what);
}

// Every option value the certificate or image reads converts.
bool check_values(const DOR_EZOZEZ_XML_ELEMENT* output) {
    // Both variables are scratch: only whether the text converts matters here. The values are read
    // again from the tree when the request or the image is made, so nothing has to be carried
    // over.
    uint32_t number = 0;
    bool on = false;
    // The counter has a reader of its own because -1 is accepted beside plain numbers; read_number
    // serves the options of the next loop.
    if (const std::string* text = param(output, KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_COUNTER_VALUE)) {
        if (!kvt_read_counter_value(*text, number)) {
            value_error(*text, KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_COUNTER_VALUE, "is neither a number nor -1.");
            return false;
        }
    }
    // A missing option passes here. Whether a certificate can do without it is decided later, from
    // the `needs` list of its keyword.
    for (const int parameter : {KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_CANCEL_KEY,
                                KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_PR_SLOT,
                                KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_MEASUREMENT_IDX}) {
        const std::string* text = param(output, parameter);
        if (text != nullptr && !read_number(*text, number)) {
            value_error(*text, parameter, "is not a number.");
            return false;
        }
    }
    // Certificate and image switches are checked together, whatever the output's type: a malformed
    // image switch on a CCERT output is refused here, before the code looks at what that output
    // reads.
    for (const int parameter : {KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_NON_VOLATILE,
                                KVT_CMD_PARAM_OUTPUT_FILE_PROVISION_OPTIONS_EFUSE_WRITE_DISABLE,
                                KVT_CMD_PARAM_OUTPUT_FILE_PROVISION_OPTIONS_NON_VOLATILE_KEY,
                                KVT_CMD_PARAM_OUTPUT_FILE_PROVISION_OPTIONS_SERVICE_ROOT_KEY}) {
        const std::string* text = param(output, parameter);
        if (text != nullptr && !read_switch(*text, on)) {
            value_error(*text, parameter, "is neither on nor off.");
            return false;
        }
    }
    return true;
}

// What each certificate's content reads of the request options.
const std::vector<int> k_counter = {KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_COUNTER_VALUE};
// Only the two CANCEL_..._KEY rows with a key number read this; CANCEL_KEY_HASH reads no option,
// so a cancel key value beside it is not covered by its row.
const std::vector<int> k_cancel_key = {KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_CANCEL_KEY};
// The rows that use this list name it for both `reads` and `needs`, so the key file and its
// password are required together: BBRAM_AES_KEY with a key file alone is refused, naming the
// password option.
const std::vector<int> k_aes_key = {KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_HEK_FILE,
                                    KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_PASSWORD};
// An off-chip wrapped key is stored with its initialisation vector.
const std::vector<int> k_offchip_aes_key = {KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_HEK_FILE,
                                            KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_PASSWORD,
                                            KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_IV};
// The table's `needs` for this certificate leaves out the ID, so a request may omit it, while the
// slot and the owner key file must be there.
const std::vector<int> k_pr_key = {KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_PR_SLOT,
                                   KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_ID,
                                   KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_OWNER_HKY_FILE};
const std::vector<int> k_owner_key = {KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_OWNER_HKY_FILE};
// Only the authentication object is listed under `needs` in the table; without a measurement index
// the request field keeps its default.
const std::vector<int> k_ext_auth = {KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_MEASUREMENT_IDX,
                                     KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_AUTH_OBJ};
const std::vector<int> k_non_volatile = {KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_NON_VOLATILE};
// Neither option is needed: without the entropy option the request carries an empty text, and
// without the switch it is marked as not non-volatile.
const std::vector<int> k_service_root_key = {KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_ENTROPY,
                                             KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_NON_VOLATILE};

// The options every certificate reads (or, for the test mode, refuses
// elsewhere).
bool read_by_every_certificate(int parameter) {
    // Exempts these options from the refusal loop of kvt_check_ccert_output. An option that is to
    // be valid for all keywords belongs here; otherwise each row that accepts it has to name it in
    // `reads`.
    return parameter == KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_CCERT_TYPE ||
           parameter == KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_SIGNING_HKY_FILE ||
           parameter == KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_SIGNING_PEM_FILE ||
           parameter == KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_SDOS_TEST_MODE;
}

}  // namespace

// The columns are name, type, subtype, needs_device_data, reads and needs. A row that ends after
// `reads` needs none of its options: PTS_COUNTER accepts a counter value but passes without one,
// whereas SVN_COUNTER_A names k_counter twice and is refused without it. The table is built at the
// first call and copies the lists above, so that call has to come after this file's
// namespace-scope vectors are constructed.
const std::vector<KVT_CCERT_KEYWORD>& kvt_ccert_keyword_table() {
    // Subtype 31 is written PMF_DEBUG on the command line.
    static const std::vector<KVT_CCERT_KEYWORD> table = {
        {"ENGINEERING", TYPE::ENGINEERING, SUBTYPE::ENGINEERING, true, {}},
        {"RMA_ENABLE", TYPE::RMA, SUBTYPE::RMA_ENABLE, true, k_counter},
        {"RMA_CANCEL_ALL_DEVICES", TYPE::RMA, SUBTYPE::RMA_CANCEL_ALL_DEVICES, true, k_counter},
        {"OFFCHIP_IID_PUF_WRAPPED_AES_KEY", TYPE::USER_AES_ROOT_KEY, SUBTYPE::OFFCHIP_IID_PUF_WRAPPED_AES_KEY, false, k_offchip_aes_key,
         k_offchip_aes_key},
        {"OFFCHIP_UDS_IID_PUF_WRAPPED_AES_KEY", TYPE::USER_AES_ROOT_KEY, SUBTYPE::OFFCHIP_UDS_IID_PUF_WRAPPED_AES_KEY,
         false, k_offchip_aes_key, k_offchip_aes_key},
        {"BBRAM_AES_KEY", TYPE::USER_AES_ROOT_KEY, SUBTYPE::BBRAM_AES_KEY, false, k_aes_key, k_aes_key},
        {"BBRAM_WRAPPED_AES_KEY", TYPE::USER_AES_ROOT_KEY, SUBTYPE::BBRAM_WRAPPED_AES_KEY, false, k_aes_key, k_aes_key},
        {"BBRAM_IID_PUF_WRAPPED_AES_KEY", TYPE::USER_AES_ROOT_KEY, SUBTYPE::BBRAM_IID_PUF_WRAPPED_AES_KEY, false, k_aes_key,
         k_aes_key},
        {"BBRAM_UDS_IID_PUF_WRAPPED_AES_KEY", TYPE::USER_AES_ROOT_KEY, SUBTYPE::BBRAM_UDS_IID_PUF_WRAPPED_AES_KEY,
         false, k_aes_key, k_aes_key},
        {"EFUSE_WRAPPED_AES_KEY", TYPE::USER_AES_ROOT_KEY, SUBTYPE::EFUSE_WRAPPED_AES_KEY, false, k_aes_key, k_aes_key},
        {"EFUSE_IID_PUF_WRAPPED_AES_KEY", TYPE::USER_AES_ROOT_KEY, SUBTYPE::EFUSE_IID_PUF_WRAPPED_AES_KEY, false, k_aes_key,
         k_aes_key},
        {"EFUSE_UDS_IID_PUF_WRAPPED_AES_KEY", TYPE::USER_AES_ROOT_KEY, SUBTYPE::EFUSE_UDS_IID_PUF_WRAPPED_AES_KEY,
         false, k_aes_key, k_aes_key},
        {"CANCEL_KEY_HASH", TYPE::FUSE, SUBTYPE::CANCEL_KEY_HASH, false, {}},
        {"CANCEL_KOVAR_KEY", TYPE::FUSE, SUBTYPE::CANCEL_KOVAR_KEY, false, k_cancel_key},
        {"CANCEL_OWNER_KEY", TYPE::FUSE, SUBTYPE::CANCEL_OWNER_KEY, false, k_cancel_key},
        {"PTS_COUNTER", TYPE::FUSE, SUBTYPE::PTS_COUNTER, false, k_counter},
        {"SVN_COUNTER_A", TYPE::FUSE, SUBTYPE::SVN_COUNTER_A, false, k_counter, k_counter},
        {"SVN_COUNTER_B", TYPE::FUSE, SUBTYPE::SVN_COUNTER_B, false, k_counter, k_counter},
        {"SVN_COUNTER_C", TYPE::FUSE, SUBTYPE::SVN_COUNTER_C, false, k_counter, k_counter},
        {"SVN_COUNTER_D", TYPE::FUSE, SUBTYPE::SVN_COUNTER_D, false, k_counter, k_counter},
        {"FPGA_DEBUG", TYPE::DEBUG, SUBTYPE::FPGA_DEBUG, true, {}},
        {"FABRIC_TAP_ENABLE", TYPE::DEBUG, SUBTYPE::FABRIC_TAP_ENABLE, true, {}},
        {"HPS_DEBUG", TYPE::DEBUG, SUBTYPE::HPS_DEBUG, true, {}},
        {"PR_PUBKEY_PROG_AUTH", TYPE::PR_PUBKEY_PROG_AUTH, SUBTYPE::PR_PUBKEY_PROG_AUTH, false, k_pr_key,
         {KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_PR_SLOT, KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_OWNER_HKY_FILE}},
        {"DEVICE_PERMIT_KILL", TYPE::DEVICE_PERMIT_KILL, SUBTYPE::DEVICE_PERMIT_KILL, false, {}},
        {"OWNER_ROOT_KEY_PROV", TYPE::OWNER_ROOT_KEY_PROV, SUBTYPE::OWNER_ROOT_KEY_PROV, false, k_owner_key, k_owner_key},
        {"DECOMMISSION", TYPE::DECOMMISSION, SUBTYPE::DECOMMISSION, true, {}},
        {"LOCAL_BETA", TYPE::LOCAL_BETA, SUBTYPE::LOCAL_BETA, true, {}},
        {"PREVIEW_BETA", TYPE::PREVIEW_BETA, SUBTYPE::PREVIEW_BETA, true, {}},
        {"EXT_AUTHENTICATION", TYPE::EXT_AUTHENTICATION, SUBTYPE::EXT_AUTHENTICATION, false, k_ext_auth,
         {KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_AUTH_OBJ}},
        {"PMF_DEBUG", TYPE::DEBUG, SUBTYPE::DEBUG_31, true, {}},
        {"CANCEL_OLD_SERVICE_ROOT_KEY", TYPE::CANCEL_OLD_SERVICE_ROOT_KEY, SUBTYPE::CANCEL_OLD_SERVICE_ROOT_KEY, false, k_non_volatile},
        {"PROV_SERVICE_ROOT_KEY", TYPE::PROV_SERVICE_ROOT_KEY, SUBTYPE::PROV_SERVICE_ROOT_KEY, false, k_service_root_key},
    };
    // The table is a function-local static that is never changed, so references to it and the row
    // pointers kvt_find_ccert_keyword returns stay valid after the call.
    return table;
}

// The names include the keywords that need device data. They are known here and refused only by
// kvt_check_ccert_output, which can then say why instead of calling them unsupported.
std::vector<std::string> kvt_ccert_keywords() {
    std::vector<std::string> names;
    for (const KVT_CCERT_KEYWORD& keyword : kvt_ccert_keyword_table()) names.emplace_back(keyword.name);
    return names;
}

std::string kvt_ccert_keyword_list() {
    // The separator goes in front of a name and is left out while the list is still empty, so the
    // text neither starts nor ends with a comma: "ENGINEERING, RMA_ENABLE, ...".
    std::string list;
    for (const KVT_CCERT_KEYWORD& keyword : kvt_ccert_keyword_table())
        list += (list.empty() ? "" : ", ") + std::string(keyword.name);
    return list;
}

// The comparison is exact, case included: "fpga_debug" does not find FPGA_DEBUG. The caller must
// handle null, as both callers in this file do.
const KVT_CCERT_KEYWORD* kvt_find_ccert_keyword(const std::string& name) {
    for (const KVT_CCERT_KEYWORD& keyword : kvt_ccert_keyword_table())
        if (name == keyword.name) return &keyword;
    return nullptr;
}

bool kvt_check_ccert_output(const DOR_EZOZEZ_XML_ELEMENT* output) {
    // The checks run from the general to the particular: values convert, the image's own needs,
    // the signing pair, the keyword, then the options measured against that keyword. The first
    // failure ends the check, so a request with several mistakes is told of one at a time.
    const KVT_FILE_TYPE type = type_of(output);
    if (type != KVT_FILE_TYPE_CCERT && type != KVT_FILE_TYPE_PROVISION_IMAGE) return true;
    // This comes first so that the later steps can take a given number or switch as readable;
    // kvt_ccert_info and kvt_write_provision_image post nothing for one that does not convert.
    if (!check_values(output)) return false;
    const std::string name = kvt_tree::output_file_name(output);
    // The image is made for its device, named by brenna's option (the
    // builder's own refusal names an option brenna does not have).
    if (type == KVT_FILE_TYPE_PROVISION_IMAGE && text_or_empty(output, KVT_CMD_PARAM_OUTPUT_FILE_DEVICE).empty()) {
        progshared_post_settings_error("Output file \"" + name +
                                       "\" of type \"PROVISION_IMAGE\" names no device: option \"device\" is missing.");
        return false;
    }
    // The firmware source is handed to the image assembler, which builds
    // the image's firmware from that file: one that is not there is told as
    // an input is.
    if (const std::string* source = param(output, KVT_CMD_PARAM_OUTPUT_FILE_PROVISION_OPTIONS_FW_SOURCE))
        if (type == KVT_FILE_TYPE_PROVISION_IMAGE && !KVT_UTIL::check_input_file(*source)) return false;
    // An image is done at this point: the signing pair, the keyword and the option lists below
    // concern certificates only.
    if (type != KVT_FILE_TYPE_CCERT) return true;
    // A certificate is signed with both files or not at all: one of them
    // alone would leave it unsigned.
    const bool pem = param(output, KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_SIGNING_PEM_FILE) != nullptr;
    const bool hky = param(output, KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_SIGNING_HKY_FILE) != nullptr;
    // The two flags differ exactly when one file is given alone. The message then names the other:
    // with only the PEM file given, the signing HKY option is reported missing.
    if (pem != hky) {
        progshared_post_settings_error("Output file \"" + name + "\" of type \"CCERT\" is signed with both option \"" +
                                       KVT_DB::get_option_name(KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_SIGNING_PEM_FILE) +
                                       "\" and option \"" +
                                       KVT_DB::get_option_name(KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_SIGNING_HKY_FILE) +
                                       "\", or unsigned without either; option \"" +
                                       KVT_DB::get_option_name(pem ? KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_SIGNING_HKY_FILE
                                                                   : KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_SIGNING_PEM_FILE) +
                                       "\" is missing.");
        return false;
    }
    // A missing keyword and an unknown one get different messages: the first names the output
    // file, the second quotes the value that was not found.
    const std::string* keyword_name = param(output, KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_CCERT_TYPE);
    if (keyword_name == nullptr) {
        progshared_post_settings_error("Output file \"" + name +
                                       "\" of type \"CCERT\" names no certificate: option \"ccert_type\" is missing.");
        return false;
    }
    const KVT_CCERT_KEYWORD* keyword = kvt_find_ccert_keyword(*keyword_name);
    if (keyword == nullptr) {
        value_error(*keyword_name, KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_CCERT_TYPE, "is not supported.");
        return false;
    }
    // Such a certificate holds what a device returned (its identity, a
    // challenge), which only a connection to the device can give.
    if (keyword->needs_device_data) {
        progshared_post_settings_error("Compact certificate type \"" + *keyword_name +
                                       "\" needs data read from a device, which this program does not read.");
        return false;
    }
    // The loop walks the enumerators from AUTH_OBJ to ID as a range, so it depends on their order
    // in the enum. A certificate option added outside these bounds would not be looked at, and a
    // certificate without a field for it would be made with the option silently ignored.
    for (int parameter = KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_AUTH_OBJ;
         parameter <= KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_ID; ++parameter) {
        const std::string* text = param(output, parameter);
        if (text == nullptr || read_by_every_certificate(parameter)) continue;
        // A value that asks for nothing is accepted on every road.
        KVT_ROAD_FACTS road;
        // Only the output type is filled in; the other facts of the road keep their defaults when
        // the value is judged.
        road.type = KVT_FILE_TYPE_CCERT;
        if (kvt_asks_for_nothing(parameter, *text, road)) continue;
        // For example, CANCEL_OWNER_KEY reads only the cancel key option. A counter value that
        // asks for something is not in that list, so it falls through to the refusal below.
        if (std::find(keyword->reads.begin(), keyword->reads.end(), parameter) != keyword->reads.end()) continue;
        progshared_post_settings_error("Option \"" + KVT_DB::get_option_name(parameter) + "\" of output file \"" +
                                       name + "\" is not read: a compact certificate of type \"" + *keyword_name +
                                       "\" has no field for it.");
        return false;
    }
    // What the writer cannot do without is asked for by its option's name
    // (the writer's own refusal names a field of its request).
    for (const int parameter : keyword->needs) {
        // Only presence is tested, since check_values has already dealt with the format of numbers
        // and switches. Running after the loop above, this reports an option that does not fit
        // before one that is missing.
        if (param(output, parameter) != nullptr) continue;
        progshared_post_settings_error("Output file \"" + name + "\" of type \"CCERT\" holds a certificate of type \"" +
                                       *keyword_name + "\", which needs option \"" +
                                       KVT_DB::get_option_name(parameter) + "\": it is missing.");
        return false;
    }
    return true;
}

PGM_COMPACT_CERT::INFO kvt_ccert_info(const DOR_EZOZEZ_XML_ELEMENT* output) {
    // Nothing is posted from here: an option that is missing or does not read leaves its field
    // empty or at its default. The explanation to the user comes from kvt_check_ccert_output,
    // which has to run before.
    PGM_COMPACT_CERT::INFO info;
    if (const KVT_CCERT_KEYWORD* keyword =
            kvt_find_ccert_keyword(text_or_empty(output, KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_CCERT_TYPE))) {
        // The type has to be set before the counter is read further down, because it decides which
        // counter field receives the value.
        info.type = keyword->type;
        info.subtype = keyword->subtype;
    }
    info.pem_file = text_or_empty(output, KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_SIGNING_PEM_FILE);
    info.hky_file = text_or_empty(output, KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_SIGNING_HKY_FILE);
    info.hek_file = text_or_empty(output, KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_HEK_FILE);
    info.passphrase = text_or_empty(output, KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_PASSWORD);
    // The one counter option is the RMA counter of an RMA certificate and
    // the fuse counter of a fuse certificate.
    uint32_t counter = 0;
    // With PTS_COUNTER and a counter value of 5 the type is FUSE, so fuse_counter becomes 5 and
    // rma_counter is left alone. With a type that is neither RMA nor FUSE the value goes nowhere.
    if (given(output, KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_COUNTER_VALUE, counter, kvt_read_counter_value)) {
        if (info.type == TYPE::RMA) info.rma_counter = counter;
        if (info.type == TYPE::FUSE) info.fuse_counter = counter;
    }
    // The answer is ignored on purpose of the default: a missing option leaves the field as INFO
    // initialised it. The slot and the measurement index below work the same way.
    given(output, KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_CANCEL_KEY, info.key_cancellation, read_number);
    info.iv = text_or_empty(output, KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_IV);
    // This is the owner key file, the content of the certificate. It is distinct from hky_file
    // above, which takes the signing option, though the two field names differ by one letter.
    info.hky_files = text_or_empty(output, KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_OWNER_HKY_FILE);
    info.identifier = text_or_empty(output, KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_ID);
    given(output, KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_PR_SLOT, info.pr_slot, read_number);
    given(output, KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_MEASUREMENT_IDX, info.measurement_idx, read_number);
    info.auth_obj = text_or_empty(output, KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_AUTH_OBJ);
    info.entropy = text_or_empty(output, KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_ENTROPY);
    bool on = false;
    // The order of the operands matters: given_switch writes `on`, which is read only afterwards.
    // The field is true only for a switch that is given and on.
    info.non_volatile = given_switch(output, KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_NON_VOLATILE, on) && on;
    // The test mode option is disabled: a certificate from the command line
    // is never one of test mode. No beta device is appended from here.
    info.test_mode = false;
    info.beta_device_value = 0;
    info.append_device_id_mode = false;
    // An empty name is not looked up. Without a device, or with one the index does not find, the
    // family keeps its default and no message is posted here.
    const std::string device = text_or_empty(output, KVT_CMD_PARAM_OUTPUT_FILE_DEVICE);
    if (const ZOD_AVOICE* found = device.empty() ? nullptr : ZOD_AVOICE_INDEX::lookup_device(device))
        info.family = found->get_user_family_type();
    return info;
}

bool kvt_write_ccert(const DOR_EZOZEZ_XML_ELEMENT* output, const std::string& path) {
    // `info` is declared before the guard below and so is destroyed after it; the guard's
    // destructor still finds the strings it has to wipe.
    PGM_COMPACT_CERT::INFO info = kvt_ccert_info(output);
    // The packets are handed over as constructed, with nothing from a device in them. That is why
    // the check refuses the keywords marked needs_device_data.
    PGMIO_COMPACT_CERT_WRITER::PACKETS packets;
    // The writer's note on an unsigned certificate (21850) asks for its own
    // request fields hky_file and pem_file, which no brenna option is named
    // after: it stays silent here, and the receipt names the certificate
    // unsigned (brenna's signing_hky_file and signing_pem_file sign it).
    // The note's earlier state and the secrets' cleansing are restored on
    // every way out, an exception from the writer included.
    struct QUIET_NOTE_AND_CLEANSE {
        MSG_INDEX& index = MSG_INDEX::get_default_index();
        // Members are initialised in the order they are declared, before the constructor's body
        // runs. The earlier state is therefore read before the note is suppressed; reading it in
        // the body after that call would make the destructor leave the note silent for good.
        const bool was_suppressed = index.is_suppressed(k_unsigned_certificate_note);
        // A reference, not a copy: the destructor must wipe the very strings the writer was given.
        PGM_COMPACT_CERT::INFO& info;
        explicit QUIET_NOTE_AND_CLEANSE(PGM_COMPACT_CERT::INFO& i) : info(i) {
            index.set_suppressed(k_unsigned_certificate_note, true);
        }
        ~QUIET_NOTE_AND_CLEANSE() {
            // The earlier state is put back rather than the note simply switched on, so a note
            // that was already suppressed before this call stays suppressed.
            index.set_suppressed(k_unsigned_certificate_note, was_suppressed);
            // The passphrase and entropy leave no copy in freed memory.
            for (std::string* secret : {&info.passphrase, &info.entropy})
                OPENSSL_cleanse(secret->data(), secret->size());
        }
        // A copy would run the destructor a second time and could put the note's state back while
        // the writer is still at work.
        QUIET_NOTE_AND_CLEANSE(const QUIET_NOTE_AND_CLEANSE&) = delete;
        QUIET_NOTE_AND_CLEANSE& operator=(const QUIET_NOTE_AND_CLEANSE&) = delete;
    } quiet(info);
    // The result is computed before the guard is destroyed, so the writer runs entirely with the
    // note silent and the secrets still in place.
    return PGMIO_COMPACT_CERT_WRITER::create_compact_cert(path, &info, &packets);
}

// One signing file is enough for the answer "signed". The wording fits because
// kvt_check_ccert_output refuses a CCERT output that has only one of the two.
std::string kvt_ccert_receipt_kind(const DOR_EZOZEZ_XML_ELEMENT* output) {
    const bool unsigned_request =
        text_or_empty(output, KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_SIGNING_HKY_FILE).empty() &&
        text_or_empty(output, KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_SIGNING_PEM_FILE).empty();
    return unsigned_request ? "unsigned compact certificate" : "signed compact certificate";
}

bool kvt_write_provision_image(const DOR_EZOZEZ_XML_ELEMENT* output, const std::string& path) {
    // The builder is obtained, not created here, and may hold the options of an earlier image. The
    // reset must come before the first setting, or those options would carry over into this one.
    PGMIO_PROVISION_BITSTREAM_BUILDER* builder = PGMIO_PROVISION_BITSTREAM_BUILDER::builder();
    builder->reset();
    // The device is set before any file is added, and a refusal ends the work before the files are
    // handed over. The check has already refused an image without a device name.
    if (!builder->set_device(text_or_empty(output, KVT_CMD_PARAM_OUTPUT_FILE_DEVICE))) return false;
    if (const std::string* fuse = param(output, KVT_CMD_PARAM_OUTPUT_FILE_PROVISION_OPTIONS_FUSE_FILE))
        if (!builder->add_fuse_file(*fuse)) return false;
    // The list is handed over only when the option is given, so the builder is not called with an
    // empty list merely because the option is absent. The certificate files below follow the same
    // rule.
    if (param(output, KVT_CMD_PARAM_OUTPUT_FILE_PROVISION_OPTIONS_HKY_FILE) != nullptr &&
        !builder->add_hky_files(file_list(output, KVT_CMD_PARAM_OUTPUT_FILE_PROVISION_OPTIONS_HKY_FILE)))
        return false;
    if (param(output, KVT_CMD_PARAM_OUTPUT_FILE_PROVISION_OPTIONS_CCERT_FILE) != nullptr &&
        !builder->add_ccert_files(file_list(output, KVT_CMD_PARAM_OUTPUT_FILE_PROVISION_OPTIONS_CCERT_FILE)))
        return false;
    // Options not given leave the builder's defaults after reset().
    if (const std::string* text = param(output, KVT_CMD_PARAM_OUTPUT_FILE_PROVISION_OPTIONS_FW_SOURCE))
        builder->set_firmware_source(*text);
    // One variable serves the three switches below. Each setter runs only when given_switch has
    // just answered true, so a value left from the switch before is not passed on.
    bool on = false;
    // An explicit "off" reaches the builder as false, whereas a missing option makes no call at
    // all. The two differ if the builder's default is on.
    if (given_switch(output, KVT_CMD_PARAM_OUTPUT_FILE_PROVISION_OPTIONS_NON_VOLATILE_KEY, on))
        builder->set_non_volatile_key(on);
    if (given_switch(output, KVT_CMD_PARAM_OUTPUT_FILE_PROVISION_OPTIONS_SERVICE_ROOT_KEY, on))
        builder->set_enable_service_root_key(on);
    if (const std::string* text = param(output, KVT_CMD_PARAM_OUTPUT_FILE_PROVISION_OPTIONS_ENTROPY))
        builder->set_entropy(*text);
    if (given_switch(output, KVT_CMD_PARAM_OUTPUT_FILE_PROVISION_OPTIONS_EFUSE_WRITE_DISABLE, on))
        builder->set_efuse_write_disable(on);
    // Writing comes last because the image is made from what the builder has been given up to
    // here; a setting added after this call would not be in the file.
    return builder->write_bitstream(path);
}
