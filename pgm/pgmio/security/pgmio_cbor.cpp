// The CBOR codec of beta device lists: the head writer, the encoder of a
// whole list and the reader of that one shape (docs/cbor.md).
//
// Reads are bounded by the given size: a head or a byte string that does not
// fit, a reserved or indefinite additional information (28 to 31), or a
// count larger than the bytes left ends the decode with null, before any
// allocation sized by the data.
#include "pgmio_cert_decl_export.h"

#include <algorithm>
#include <iterator>

#include "noticer/noticer.h"
#include "pgmio_name_tables.h"

namespace {

// Translates between a beta device list and its CBOR bytes, in both directions. The encoder sums
// the exact size first, then sends each key, count and value through one head writer and pads the
// result with zeros. The decoder walks the same shape with one head reader, which moves a shared
// index past each head it accepts. Heads are compared by type name, so these names must match
// entries of PGMIO_CBOR_TYPES, whose order gives the major type numbers.
constexpr std::string_view UINT_NAME = "UINT";
constexpr std::string_view BSTR_NAME = "BSTR";
constexpr std::string_view ARRAY_NAME = "ARRAY";
constexpr std::string_view MAP_NAME = "MAP";
constexpr std::string_view TAG_NAME = "TAG";

// Bytes of the shortest head carrying `argument`.
size_t head_size(uint64_t argument) {
    // Up to 23 the argument sits in the low five bits of the initial byte. Larger ones follow it
    // in 1, 2, 4 or 8 bytes, so 500 takes 3 bytes and 0x10000 takes 5; a 4-byte head does not
    // exist.
    if (argument <= 23) return 1;
    if (argument <= 0xFF) return 2;
    if (argument <= 0xFFFF) return 3;
    if (argument <= 0xFFFFFFFFu) return 5;
    return 9;
}

// Dereferences the optional unchecked, so callers test that a head was read before they call this.
bool is_head(const std::optional<PGMIO_CBOR_HEAD>& head, std::string_view name, uint64_t argument) {
    return head->name == name && head->argument == argument;
}

}  // namespace

// Appends one head in its shortest form. The payload of a byte string is not written here; the
// caller appends it right after.
void pgmio_cbor_put_header(PGMIO_BYTE_DATA& out, std::string_view type_name, uint64_t argument) {
    const auto iter = std::find(PGMIO_CBOR_TYPES.begin(), PGMIO_CBOR_TYPES.end(), type_name);
    if (iter == PGMIO_CBOR_TYPES.end())
        MSG_INTERNAL_ERROR::report("iter != PGMIO_CBOR_TYPES.end()", "PGMIO", "pgmio_cbor", __LINE__);
    const auto distance = static_cast<size_t>(std::distance(PGMIO_CBOR_TYPES.begin(), iter));
    if (!(distance < PGMIO_CBOR_TYPES.size()))
        MSG_INTERNAL_ERROR::report("distance < PGMIO_CBOR_TYPES.size()", "PGMIO", "pgmio_cbor", __LINE__);
    // The table position becomes the top three bits, leaving the low five for the argument or the
    // length code.
    const auto major = static_cast<uint8_t>(distance << 5);

    const size_t size = head_size(argument);
    if (size == 1) {
        out.push_back(static_cast<uint8_t>(major | argument));
        return;
    }
    // 24, 25, 26, 27 announce 1, 2, 4, 8 argument bytes.
    const uint8_t info = size == 2 ? 24 : size == 3 ? 25 : size == 5 ? 26 : 27;
    out.push_back(static_cast<uint8_t>(major | info));
    // Most significant byte first, as CBOR requires: for 500 the size is 3, i runs 1 then 0, and
    // 0x01 0xF4 follow the initial byte.
    for (size_t i = size - 1; i-- > 0;) out.push_back(static_cast<uint8_t>(argument >> (8 * i)));
}

// Returns an empty buffer for type 0 or a list without devices, the same lists the decoder
// refuses. The device pointers are dereferenced, so none may be null.
PGMIO_BYTE_DATA pgmio_cbor_encode(const PGMIO_BETA_CERT_CBOR_DATA& list) {
    PGMIO_BYTE_DATA out;
    if (list.type == 0 || list.devices.empty()) return out;

    // The whole encoding is sized first so the buffer is reserved once.
    size_t total = 1 + 1 + head_size(list.type) + 1 + head_size(list.devices.size());
    for (const auto& device : list.devices) {
        const size_t length = device->device_identity.size();
        total += 1 + 1 + head_size(device->uid) + 1 + 1 + 1 + head_size(length) + length + 1 +
                 head_size(device->value);
    }
    // Rounds up to a multiple of 8, so a total of 18 gives (18 + 7) / 8 * 8 = 24 and six zero
    // bytes at the end.
    const size_t padded = (total + 7) / 8 * 8;
    out.reserve(padded);

    pgmio_cbor_put_header(out, MAP_NAME, 2);
    pgmio_cbor_put_header(out, UINT_NAME, 0);
    pgmio_cbor_put_header(out, UINT_NAME, list.type);
    pgmio_cbor_put_header(out, UINT_NAME, 1);
    pgmio_cbor_put_header(out, ARRAY_NAME, list.devices.size());
    for (const auto& device : list.devices) {
        pgmio_cbor_put_header(out, MAP_NAME, 3);
        pgmio_cbor_put_header(out, UINT_NAME, 0);
        pgmio_cbor_put_header(out, UINT_NAME, device->uid);
        pgmio_cbor_put_header(out, UINT_NAME, 1);
        pgmio_cbor_put_header(out, ARRAY_NAME, 1);
        pgmio_cbor_put_header(out, TAG_NAME, 2);
        pgmio_cbor_put_header(out, BSTR_NAME, device->device_identity.size());
        out.insert(out.end(), device->device_identity.begin(), device->device_identity.end());
        pgmio_cbor_put_header(out, UINT_NAME, 2);
        pgmio_cbor_put_header(out, UINT_NAME, device->value);
    }
    out.resize(padded, 0);
    return out;
}

// Moves index past the head only on success; on null it stays where it was. Longer forms than
// needed are accepted, so 0x18 0x05 reads as 5.
std::optional<PGMIO_CBOR_HEAD> pgmio_cbor_get_header(const uint8_t* data, size_t& index, size_t size) {
    if (index >= size) return std::nullopt;
    const uint8_t initial = data[index];
    const uint8_t info = initial & 0x1F;
    if (info > 27) return std::nullopt;
    const size_t extra = info < 24 ? 0 : size_t{1} << (info - 24);
    // Compared by subtraction, because index + 1 + extra could wrap. The first check guarantees
    // index < size, so the left side cannot go below zero.
    if (size - index - 1 < extra) return std::nullopt;
    uint64_t argument = info < 24 ? info : 0;
    for (size_t i = 0; i < extra; ++i) argument = (argument << 8) | data[index + 1 + i];
    index += 1 + extra;
    return PGMIO_CBOR_HEAD{PGMIO_CBOR_TYPES[initial >> 5], argument};
}

// Stops after the announced number of entries and does not look at what follows, which lets the
// encoder's zero padding through.
std::unique_ptr<PGMIO_BETA_CERT_CBOR_DATA> pgmio_cbor_decode(const uint8_t* data, size_t size) {
    auto list = std::make_unique<PGMIO_BETA_CERT_CBOR_DATA>();
    size_t index = 0;

    auto head = pgmio_cbor_get_header(data, index, size);
    if (!head || !is_head(head, MAP_NAME, 2)) return nullptr;
    if (!(head = pgmio_cbor_get_header(data, index, size))) return nullptr;
    // Key 0 is optional: any other head is consumed here, and the next one must be key 1.
    if (is_head(head, UINT_NAME, 0)) {
        if (!(head = pgmio_cbor_get_header(data, index, size))) return nullptr;
        if (head->name == UINT_NAME) list->type = head->argument;
    }
    if (!(head = pgmio_cbor_get_header(data, index, size)) || !is_head(head, UINT_NAME, 1)) return nullptr;
    if (!(head = pgmio_cbor_get_header(data, index, size)) || head->name != ARRAY_NAME || head->argument == 0)
        return nullptr;
    // Every device takes at least one byte: a larger count cannot be read.
    const uint64_t count = head->argument;
    if (count > size - index) return nullptr;

    for (uint64_t n = 0; n < count; ++n) {
        if (!(head = pgmio_cbor_get_header(data, index, size))) return nullptr;
        // An entry that is not a map of three uses up one head and one count but adds no device,
        // so the list can end up shorter than count.
        if (!is_head(head, MAP_NAME, 3)) continue;
        auto device = std::make_unique<PGMIO_BETA_DEVICE_CBOR_DATA>();

        if (!(head = pgmio_cbor_get_header(data, index, size))) return nullptr;
        if (is_head(head, UINT_NAME, 0)) {
            if (!(head = pgmio_cbor_get_header(data, index, size))) return nullptr;
            if (head->name == UINT_NAME) device->uid = head->argument;
        }

        // Key 1: array of one tagged byte string. At the first mismatch the
        // reader goes on with key 2 right after the head it just read.
        if (!(head = pgmio_cbor_get_header(data, index, size))) return nullptr;
        if (is_head(head, UINT_NAME, 1)) {
            if (!(head = pgmio_cbor_get_header(data, index, size))) return nullptr;
            if (is_head(head, ARRAY_NAME, 1)) {
                if (!(head = pgmio_cbor_get_header(data, index, size))) return nullptr;
                if (is_head(head, TAG_NAME, 2)) {
                    if (!(head = pgmio_cbor_get_header(data, index, size))) return nullptr;
                    if (head->name == BSTR_NAME && head->argument > 0) {
                        // Checked against the bytes left before the cast to size_t and the copy,
                        // so the length cannot be truncated or read past the end.
                        if (head->argument > size - index) return nullptr;
                        const auto length = static_cast<size_t>(head->argument);
                        device->device_identity.assign(data + index, data + index + length);
                        index += length;
                    }
                }
            }
        }

        if (!(head = pgmio_cbor_get_header(data, index, size))) return nullptr;
        if (is_head(head, UINT_NAME, 2)) {
            if (!(head = pgmio_cbor_get_header(data, index, size))) return nullptr;
            if (head->name == UINT_NAME) device->value = head->argument;
        }
        // Added even if some of its fields did not match; those keep their initial values.
        list->devices.push_back(std::move(device));
    }

    if (list->type == 0 || list->devices.empty()) return nullptr;
    return list;
}
