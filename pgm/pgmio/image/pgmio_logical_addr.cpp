// Logical address blocks (PGMIO_LOGICAL_ADDR_DATA): construction, copying,
// the bit-level setters, byte-order conversion (change_endian) and the merge
// of whole-byte blocks into one (pgmio_merge_logical_addr_data).
//
// Callers: the flash mapping (placement, byte orders), the secondary images of
// a configuration image, the container reader and writer, and the chain
// element's flash children.
//
// Bit counts are 64-bit throughout, so a block of 2^32 bits or more copies
// and checks whole. Every data buffer comes from pgmio_bitfield_alloc and is
// released with pgmio_bitfield_free.
#include <cstring>
#include <utility>

#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"

// The text passed in is the condition that had to hold, not a description of the failure. Because
// this is a macro, __LINE__ is the line of the failing check itself.
#define LOGICAL_ADDR_INTERNAL_ERROR(text) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgmio_bitfield", __LINE__)

namespace {

// Rounds up to whole bytes: 16 bits give 2, 17 bits give 2 + 1 = 3. Dividing first avoids the wrap
// that adding 7 to a count near 2^64 would cause.
uint64_t byte_count(uint64_t bits) { return bits / 8 + (bits % 8 != 0 ? 1 : 0); }

// A byte order that reverses bytes inside words has its lowest bit set.
bool reverses(uint32_t order) { return (order & 1u) != 0; }

}  // namespace

PGMIO_LOGICAL_ADDR_DATA::PGMIO_LOGICAL_ADDR_DATA() = default;

// Takes its own copy of the data, so the caller keeps its buffer. With null data the block is
// filled with 0xFF instead, and with size 0 no buffer is allocated at all.
PGMIO_LOGICAL_ADDR_DATA::PGMIO_LOGICAL_ADDR_DATA(uint32_t start_address, uint32_t end_address,
                                                 const unsigned char* data, uint32_t size, uint32_t n_bits_used,
                                                 std::string name, uint8_t first_flag, uint32_t offset,
                                                 bool second_flag, bool third_flag, bool fourth_flag)
    : m_size(size),
      m_start_address(start_address),
      m_n_bits_used(n_bits_used),
      m_first_flag(first_flag),
      m_offset(offset),
      m_name(std::move(name)),
      m_second_flag(second_flag),
      m_third_flag(third_flag),
      m_fourth_flag(fourth_flag),
      m_mapping_value_1(0xFFFFFFFFu),
      m_mapping_value_2(0xFFFFFFFFu),
      m_end_address(end_address) {
    if (n_bits_used > size) LOGICAL_ADDR_INTERNAL_ERROR("n_bits_used <= size");
    if (size != 0) {
        const size_t n = static_cast<size_t>(byte_count(size));
        m_data = pgmio_bitfield_alloc(n);
        if (data != nullptr)
            std::memcpy(m_data, data, n);
        else
            std::memset(m_data, 0xFF, n);
    }
}

// Deep copy: the two blocks never share a buffer, since each destructor frees its own. The placed
// addresses start at 0 instead of following the source.
PGMIO_LOGICAL_ADDR_DATA::PGMIO_LOGICAL_ADDR_DATA(const PGMIO_LOGICAL_ADDR_DATA& other)
    : m_size(other.m_size),
      m_start_address(other.m_start_address),
      m_n_bits_used(other.m_n_bits_used),
      m_first_flag(other.m_first_flag),
      m_offset(other.m_offset),
      m_name(other.m_name),
      m_second_flag(other.m_second_flag),
      m_third_flag(other.m_third_flag),
      m_fourth_flag(other.m_fourth_flag),
      m_internal_endian(other.m_internal_endian),
      m_external_endian(other.m_external_endian),
      m_current_endian(other.m_current_endian),
      m_mapping_value_1(other.m_mapping_value_1),
      m_mapping_value_2(other.m_mapping_value_2),
      m_fifth_flag(other.m_fifth_flag),
      m_user_name(other.m_user_name),
      m_placed_start(0),
      m_placed_end(0),
      m_end_address(other.m_end_address),
      m_mapping_value_3(other.m_mapping_value_3),
      m_data_type(other.m_data_type) {
    if (m_n_bits_used > m_size) LOGICAL_ADDR_INTERNAL_ERROR("m_n_bits_used <= m_size");
    // A source that has a size but no buffer yields a copy in the same state, so a nonzero size
    // does not prove that m_data is set.
    if (m_size != 0 && other.m_data != nullptr) {
        const size_t n = static_cast<size_t>(byte_count(m_size));
        m_data = pgmio_bitfield_alloc(n);
        std::memcpy(m_data, other.m_data, n);
    }
}

PGMIO_LOGICAL_ADDR_DATA& PGMIO_LOGICAL_ADDR_DATA::operator=(const PGMIO_LOGICAL_ADDR_DATA& other) {
    if (this == &other) return *this;
    if (other.m_n_bits_used > other.m_size) LOGICAL_ADDR_INTERNAL_ERROR("m_n_bits_used <= m_size");
    // The new buffer is allocated and filled before any member changes, so an exception from the
    // allocation would leave this block as it was.
    unsigned char* data = nullptr;
    if (other.m_size != 0 && other.m_data != nullptr) {
        const size_t n = static_cast<size_t>(byte_count(other.m_size));
        data = pgmio_bitfield_alloc(n);
        std::memcpy(data, other.m_data, n);
    }
    m_size = other.m_size;
    m_start_address = other.m_start_address;
    m_n_bits_used = other.m_n_bits_used;
    m_first_flag = other.m_first_flag;
    m_offset = other.m_offset;
    pgmio_bitfield_free(m_data);
    m_data = data;
    m_internal_endian = other.m_internal_endian;
    m_external_endian = other.m_external_endian;
    m_current_endian = other.m_current_endian;
    m_name = other.m_name;
    m_second_flag = other.m_second_flag;
    m_third_flag = other.m_third_flag;
    m_fourth_flag = other.m_fourth_flag;
    return *this;
}

// m_data may be null here, for example after take_data moved the buffer away, so
// pgmio_bitfield_free has to accept null.
PGMIO_LOGICAL_ADDR_DATA::~PGMIO_LOGICAL_ADDR_DATA() { pgmio_bitfield_free(m_data); }

// Replaces the buffer without carrying over the old contents, so the caller has to fill it
// afterwards. The used bit count and the offset are left as they were.
void PGMIO_LOGICAL_ADDR_DATA::set_size(uint64_t size) {
    if (size == 0) LOGICAL_ADDR_INTERNAL_ERROR("size > 0");
    unsigned char* data = pgmio_bitfield_alloc(static_cast<size_t>(byte_count(size)));
    pgmio_bitfield_free(m_data);
    m_data = data;
    m_size = size;
}

void PGMIO_LOGICAL_ADDR_DATA::set_data(uint32_t size, const unsigned char* data) {
    if (data == nullptr) LOGICAL_ADDR_INTERNAL_ERROR("data != NULL");
    if (size == 0) LOGICAL_ADDR_INTERNAL_ERROR("size > 0");
    // A buffer that is too small is dropped and reallocated below; one that is large enough is
    // reused.
    if (m_size < size && m_data != nullptr) {
        pgmio_bitfield_free(m_data);
        m_data = nullptr;
    }
    // m_size changes only when a buffer is allocated. Storing 16 bits in a block of 64 overwrites
    // the first 2 bytes and leaves the size at 64 and the other 6 bytes untouched.
    if (m_data == nullptr) {
        m_data = pgmio_bitfield_alloc(static_cast<size_t>(byte_count(size)));
        m_size = size;
    }
    if (byte_count(m_size) < byte_count(size))
        LOGICAL_ADDR_INTERNAL_ERROR("memcpy_s(m_data, (m_size +7)/8, data, (size +7)/8) == 0");
    std::memcpy(m_data, data, static_cast<size_t>(byte_count(size)));
    m_second_flag = false;
}

// Moves the buffer together with its size and used bit count, leaving the other block empty with
// both counts 0. Addresses, name and flags stay with their own blocks.
void PGMIO_LOGICAL_ADDR_DATA::take_data(PGMIO_LOGICAL_ADDR_DATA& other) {
    // Without this test, a block taking from itself would free its buffer and then go on to use
    // the freed pointer.
    if (&other == this) return;
    if (other.m_n_bits_used > other.m_size) LOGICAL_ADDR_INTERNAL_ERROR("other.m_n_bits_used <= other.m_size");
    pgmio_bitfield_free(m_data);
    m_data = std::exchange(other.m_data, nullptr);
    m_size = std::exchange(other.m_size, 0);
    m_n_bits_used = std::exchange(other.m_n_bits_used, 0);
}

void PGMIO_LOGICAL_ADDR_DATA::set_n_bits_used(uint64_t n_bits_used) {
    // The first test keeps the subtraction from going below zero, and subtracting instead of
    // adding keeps a huge count from wrapping. With size 64 and offset 16, at most 48 bits can be
    // used.
    if (n_bits_used > m_size || m_offset > m_size - n_bits_used)
        LOGICAL_ADDR_INTERNAL_ERROR("(m_offset + n_bits_used) <= m_size");
    m_n_bits_used = n_bits_used;
}

// Keeps the same rule as set_n_bits_used from the other side. To move the used range up in a full
// block, lower the used count first: with size 64 and 48 bits used, an offset of 32 is refused
// until the count is 32 or less.
void PGMIO_LOGICAL_ADDR_DATA::set_offset(uint32_t offset) {
    if (m_n_bits_used > m_size || offset > m_size - m_n_bits_used)
        LOGICAL_ADDR_INTERNAL_ERROR("(offset + m_n_bits_used) <= m_size");
    m_offset = offset;
}

// Writes the low n_bits of value, lowest bit first, into bits numbered from the lowest bit of byte
// 0. Index 6 with 3 bits of value 5 sets bit 6, clears bit 7 and sets bit 0 of byte 1;
// neighbouring bits are kept.
void PGMIO_LOGICAL_ADDR_DATA::set_bits(uint32_t index, uint32_t n_bits, uint32_t value) {
    // A block without a buffer ignores the call before any range check is made.
    if (m_data == nullptr) return;
    // 64-bit sum: an index near 2^32 must not wrap past the check.
    if (uint64_t(index) + n_bits > m_size) LOGICAL_ADDR_INTERNAL_ERROR("(index + n_bits) <= m_size");
    // Shifting a 32-bit value by 32 or more is undefined, so wider fields have to be split by the
    // caller.
    if (n_bits > 32) LOGICAL_ADDR_INTERNAL_ERROR("n_bits <= 32");
    for (uint32_t i = 0; i < n_bits; ++i) {
        const uint64_t bit = uint64_t(index) + i;
        const unsigned char mask = static_cast<unsigned char>(1u << (bit % 8));
        if ((value >> i) & 1u)
            m_data[bit / 8] |= mask;
        else
            m_data[bit / 8] &= static_cast<unsigned char>(~mask);
    }
}

void PGMIO_LOGICAL_ADDR_DATA::set_name(std::string name) { m_name = std::move(name); }

// Converts from the current byte order to the requested one by reversing bytes inside words. An
// order with its lowest bit set reverses, and its other bits give the word length in bytes: 5
// means words of 4. The symbolic internal and external orders are first resolved to the block's
// own settings. A false result means the length was not a whole number of words.
bool PGMIO_LOGICAL_ADDR_DATA::change_endian(uint32_t order, uint32_t n_bytes, uint32_t offset, unsigned char* data) {
    uint32_t target = order;
    if (target == PGMIO_INTERNAL_ENDIAN)
        target = m_internal_endian;
    else if (target == PGMIO_EXTERNAL_ENDIAN)
        target = m_external_endian;
    uint32_t current = m_current_endian;
    if (target == current) return true;

    bool result = true;
    const uint32_t x = target == PGMIO_NATURAL_ENDIAN ? current : target;
    // Two different reversing orders cannot be converted in one pass, so the current one is undone
    // first. Going from 5 to 3 restores the 4-byte words, then reverses 2-byte words. If the undo
    // fails, the order still reverses and the test below returns false.
    if (reverses(x) && reverses(current)) {
        result = change_endian(0, n_bytes, offset, data);
        current = m_current_endian;
    }
    // For the natural order d is the current order itself, so the test below returns and only the
    // undo above has had an effect.
    const uint32_t d = target == PGMIO_NATURAL_ENDIAN ? current : target;
    if (reverses(d) == reverses(current)) return result;

    // Just one of the two orders reverses here, and its word length applies: the same swap both
    // applies and undoes a reversal.
    const uint64_t word = (reverses(x) ? target : current) & ~uint64_t(1);
    if (m_size % 8 != 0) LOGICAL_ADDR_INTERNAL_ERROR("(this->get_size() % 8 == 0)");
    uint64_t n_current = m_size / 8;
    // A length of 0xFFFFFFFF stands for the whole block.
    uint64_t f = n_bytes == 0xFFFFFFFFu ? n_current : n_bytes;
    if (word == 0) return result;  // a word of no bytes reverses nothing

    // Only a conversion of the whole block may grow it to a full word, with 0xFF as padding. For
    // 10 bytes and words of 4, grown is (2 + 1) * 4 = 12, so 2 bytes are added. The used bit count
    // does not grow with it.
    if (f % word != 0 && f == n_current) {
        if (offset != 0) LOGICAL_ADDR_INTERNAL_ERROR("offset == 0");
        const uint64_t grown = (f / word + 1) * word;
        unsigned char* bigger = pgmio_bitfield_alloc(static_cast<size_t>(grown));
        if (n_current != 0 && m_data == nullptr)
            LOGICAL_ADDR_INTERNAL_ERROR("memcpy_s(new_m_data, n_bytes_to_allocate, m_data, n_current_bytes) == 0");
        if (n_current != 0) std::memcpy(bigger, m_data, static_cast<size_t>(n_current));
        std::memset(bigger + n_current, 0xFF, static_cast<size_t>(grown - n_current));
        pgmio_bitfield_free(m_data);
        m_data = bigger;
        m_size = grown * 8;
        f = n_current = grown;
    }
    // A partial range is never padded, since that would take in bytes outside it.
    if (f % word != 0) return false;
    if (uint64_t(offset) + f > n_current) LOGICAL_ADDR_INTERNAL_ERROR("(offset + n_bytes) <= n_current_bytes");

    unsigned char* buffer = data != nullptr ? data : m_data;
    if (buffer != nullptr) {
        for (uint64_t w = offset; w < uint64_t(offset) + f; w += word) {
            // Flipping the low bits of j mirrors it within a word whose length is a power of two:
            // for 4 bytes, 0 swaps with 3 and 1 with 2. Stopping at half the word keeps each pair
            // from being swapped back.
            for (uint64_t j = 0; j < word / 2; ++j) std::swap(buffer[w + j], buffer[w + (j ^ (word - 1))]);
        }
    }
    // Also reached when there is no buffer, so an empty block still takes on the new order.
    m_current_endian = target;
    return result;
}

// Returns a new block that the caller owns; the inputs are only read. Bytes are joined in list
// order, not sorted by address and with no gaps filled, while the start address is the lowest of
// all. Blocks starting at 0x100 and then 0x40 give a start of 0x40 with the bytes of the first
// block in front.
PGMIO_LOGICAL_ADDR_DATA* pgmio_merge_logical_addr_data(const std::vector<PGMIO_LOGICAL_ADDR_DATA*>& blocks,
                                                       std::string name, uint32_t end_address) {
    if (blocks.empty()) LOGICAL_ADDR_INTERNAL_ERROR("!logical_addr_data_list.empty()");
    uint64_t total = 0;
    uint32_t lowest = 0xFFFFFFFFu;
    for (const PGMIO_LOGICAL_ADDR_DATA* block : blocks) {
        if (block == nullptr) LOGICAL_ADDR_INTERNAL_ERROR("(*iter) != NULL");
        // Each block has to be fully used, from offset 0 and in whole bytes, because the copy
        // below appends entire buffers at byte positions.
        if (block->get_qword_n_bits_used() != block->get_qword_size())
            LOGICAL_ADDR_INTERNAL_ERROR("(*iter)->get_qword_n_bits_used() == (*iter)->get_qword_size()");
        if (block->get_offset() != 0) LOGICAL_ADDR_INTERNAL_ERROR("(*iter)->get_offset() == 0");
        if (block->get_qword_size() % 8 != 0)
            LOGICAL_ADDR_INTERNAL_ERROR("((*iter)->get_qword_size() % 8) == 0");
        total += block->get_qword_size();
        const auto start = static_cast<uint32_t>(block->get_requested_start_address());
        if (start < lowest) lowest = start;
    }
    if (total == 0) LOGICAL_ADDR_INTERNAL_ERROR("size > 0");

    auto* merged = new PGMIO_LOGICAL_ADDR_DATA();
    // The size has to come first, as set_n_bits_used checks against it.
    merged->set_size(total);
    merged->set_n_bits_used(total);
    merged->set_requested_start_address(lowest);
    merged->set_name(std::move(name));
    // An end address of 0 means none was given, and the new block keeps its default.
    if (end_address != 0) merged->set_requested_end_address(end_address);

    unsigned char* ptr = merged->get_data();
    if (ptr == nullptr) LOGICAL_ADDR_INTERNAL_ERROR("ptr != NULL");
    // ptr advances by the block's size even when it has no buffer, so the blocks after it still
    // land at their proper positions.
    for (const PGMIO_LOGICAL_ADDR_DATA* block : blocks) {
        const uint64_t n = block->get_qword_size() / 8;
        if (n != 0 && block->get_data() != nullptr) std::memcpy(ptr, block->get_data(), static_cast<size_t>(n));
        ptr += n;
    }
    return merged;
}

#undef LOGICAL_ADDR_INTERNAL_ERROR
