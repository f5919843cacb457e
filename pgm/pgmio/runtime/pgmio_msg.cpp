// vellum's message catalog: the factory of every message (errors, warnings,
// information messages, OK prompts, the yes/no question) and the registrar
// that announces the ids of the errors, warnings and information messages to
// the message library while vellum is loaded.
//
// The factories are generated from the rows of pgmio_msg_table.h; every
// component of vellum that reports to the user calls them (see pgmio_msg.h).
// Also here: pgmio_post_receipt, which holds a writer's message that its
// file was written until the request's batch has put the file in place.
#include "pgmio_msg.h"

#include <array>
#include <cstddef>
#include <memory>
#include <type_traits>

#include "pathkit/fio_temp_output.h"

namespace {

// Builds one catalog message: the text, "/" and the key as one string, then
// the values in number order, then the id. Warnings and information messages
// ask the default message index first, on every call, and come back silent
// (no text, key, values or id) when their id is switched off.
template <class M, class... A>
M* pgmio_msg_build(unsigned int id, const char* text_and_key, const A&... values) {
    if constexpr (std::is_same_v<M, MSG_W>) {
        if (MSG_INDEX::get_default_index().is_suppressed(id)) return new MSG_W_NULL();
    } else if constexpr (std::is_same_v<M, MSG_I>) {
        if (MSG_INDEX::get_default_index().is_suppressed(id)) return new MSG_I_NULL();
    }
    // Owned here until it is whole: a failed allocation while its values
    // are filled in frees it.
    auto msg = std::make_unique<M>(nullptr);
    msg->fill_args(text_and_key, values...);
    msg->set_id(id);
    return msg.release();
}

}  // namespace

// ", a, b" for the argument list "(a, b)", nothing for "()".
#define PGMIO_MSG_TAIL_ARGS(...) __VA_OPT__(, ) __VA_ARGS__

#define PGMIO_MSG_DEFINE_FACTORY(sev, fn, id, name, text, params, args)                  \
    MSG_##sev* pgmio_msg_##fn params {                                                  \
        return pgmio_msg_build<MSG_##sev>(id, text "/" #sev #name PGMIO_MSG_TAIL_ARGS args); \
    }
PGMIO_MSG_CATALOG(PGMIO_MSG_DEFINE_FACTORY)
#undef PGMIO_MSG_DEFINE_FACTORY
#undef PGMIO_MSG_TAIL_ARGS

// A definition whose parameters differ from its declaration would be a
// second overload; taking each factory's address without a target type only
// compiles while every name stands for exactly one function.
#define PGMIO_MSG_CHECK_SINGLE(sev, fn, id, name, text, params, args) \
    static_assert(std::is_pointer_v<decltype(&pgmio_msg_##fn)>);
PGMIO_MSG_CATALOG(PGMIO_MSG_CHECK_SINGLE)
#undef PGMIO_MSG_CHECK_SINGLE

namespace {

// ---- id registration --------------------------------------------------------
//
// Every error, warning and information id of the catalog, plus eight ids
// that have no factory here but are announced all the same, in announcement
// order. The types come from the catalog rows (and the list of the eight), so
// the two tables cannot drift apart.

constexpr unsigned int k_registered_ids[] = {
    210000, 210001, 210002, 210004, 210005, 210006, 210007, 210008, 210009, 210010, 210012, 210015, 210016,
    210017, 210018, 210026, 210027, 210033, 19494,  210034, 210035, 210036, 210043, 210051, 210053, 210054,
    210056, 210059, 210060, 210062, 210063, 210066, 210072, 210073, 210074, 210075, 210076, 210077, 210078,
    210079, 210082, 210083, 210085, 210086, 210087, 210088, 210089, 210094, 210095, 210096, 210097, 210098,
    210099, 210100, 210101, 210102, 210104, 210105, 210107, 210108, 210109, 210110, 210111, 210112, 210113,
    210114, 210115, 210116, 210117, 210118, 17867,  18890,  17909,  210119, 210120, 210122, 210123, 210126,
    11219,  19921,  11563,  11564,  18604,  11566,  11624,  11626,  11715,  11655,  11719,  19174,  11681,
    11712,  11713,  11714,  11807,  12270,  11875,  11878,  11957,  12396,  12397,  12398,  12833,  12979,
    13211,  13212,  14550,  14757,  16066,  16250,  16259,  16269,  16298,  16353,  16387,  16392,  17918,
    18151,  18213,  18385,  18565,  18909,  18707,  18879,  18880,  19192,  19185,  19203,  19250,  19729,
    19848,  20298,  20545,  20390,  20387,  20311,  20343,  20352,  20355,  20358,  20397,  20398,  20399,
    20526,  20539,  20557,  20585,  20593,  20594,  20595,  20596,  20643,  20686,  20687,  20718,  21602,
    21589,  21590,  21591,  21592,  21593,  21637,  21739,  21758,  21850,  21936,  21937,  21941,  22062,
    22079,  22095,  22100,  22101,  22134,  22264,  22382,  22446,  22460,  22826,  22795,  22827,  22984,
    22979,  22985,  23378,  23065,  23080,
    // vellum's own ids
    290001, 290002, 290003, 290004,
};
constexpr std::size_t k_registered_count = std::size(k_registered_ids);

struct UNCATALOGED_ID {
    unsigned int id;
    MSG_POST_TYPE type;
};
constexpr UNCATALOGED_ID k_uncataloged_ids[] = {
    {210051, MSG_POST_TYPE_INFO},  {210108, MSG_POST_TYPE_ERROR}, {210122, MSG_POST_TYPE_ERROR},
    {11719, MSG_POST_TYPE_ERROR},  {11807, MSG_POST_TYPE_ERROR},  {20298, MSG_POST_TYPE_INFO},
    {20686, MSG_POST_TYPE_WARNING}, {22460, MSG_POST_TYPE_ERROR},
};

constexpr bool is_registered_severity(MSG_SEVERITY s) {
    return s == MSG_SEVERITY::ERROR || s == MSG_SEVERITY::WARNING || s == MSG_SEVERITY::INFO;
}

constexpr MSG_POST_TYPE post_type_of(MSG_SEVERITY s) {
    return s == MSG_SEVERITY::ERROR ? MSG_POST_TYPE_ERROR
           : s == MSG_SEVERITY::INFO ? MSG_POST_TYPE_INFO
                                     : MSG_POST_TYPE_WARNING;
}

// The type announced for an id. An id that is neither an error, warning or
// information message of the catalog nor one of the uncataloged ids stops
// the compilation (the throw is not a constant expression).
constexpr MSG_POST_TYPE registered_type(unsigned int id) {
    for (const PGMIO_MSG_ENTRY& e : pgmio_msg_catalog) {
        if (e.id != id) continue;
        if (!is_registered_severity(e.severity)) throw "prompts are not registered";
        return post_type_of(e.severity);
    }
    for (const UNCATALOGED_ID& u : k_uncataloged_ids)
        if (u.id == id) return u.type;
    throw "id is not in the catalog";
}

constexpr std::array<MSG_POST_TYPE, k_registered_count> make_registered_types() {
    std::array<MSG_POST_TYPE, k_registered_count> types{};
    for (std::size_t i = 0; i < k_registered_count; ++i) types[i] = registered_type(k_registered_ids[i]);
    return types;
}
constexpr std::array<MSG_POST_TYPE, k_registered_count> k_registered_types = make_registered_types();

// Every error, warning and information message of the catalog is announced
// exactly once, and no uncataloged id shadows a catalog id.
constexpr bool registration_covers_catalog() {
    for (const PGMIO_MSG_ENTRY& e : pgmio_msg_catalog) {
        std::size_t n = 0;
        for (unsigned int id : k_registered_ids) n += id == e.id ? 1 : 0;
        if (n != (is_registered_severity(e.severity) ? 1u : 0u)) return false;
    }
    for (const UNCATALOGED_ID& u : k_uncataloged_ids)
        for (const PGMIO_MSG_ENTRY& e : pgmio_msg_catalog)
            if (e.id == u.id) return false;
    return true;
}
static_assert(k_registered_count == 191);
static_assert(registration_covers_catalog());

// Announces the ids when vellum is loaded and withdraws them when it is
// unloaded.
const MSG_ID_REGISTRAR s_msg_id_registrar(k_registered_ids, k_registered_types.data(), k_registered_count);

}  // namespace

void pgmio_post_receipt(MSG_POST* message) {
    FIO_TEMP_BATCH* batch = FIO_TEMP_BATCH::current();
    if (batch == nullptr) {
        pgmio_post(message);
        return;
    }
    std::shared_ptr<MSG_POST> waiting(message);
    batch->after_commit([waiting] { waiting->post(); });
}
