// Device-database archives at size: the write and read of a programming-
// control entry whose record holds a 2048 x 2048 data-position table, and of a
// sensitivity definition with vectors of about a million entries. Both go
// through an in-memory archive, so the numbers are the encoding's own cost.
// Run by hand (./dev bench); the cost must grow linearly with the data.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <vector>

#include "persistdb/persistdb.h"
#include "pgmio_pcf_data_server_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_sensitivity_export.h"

namespace {

// The returned callable serves both directions: the write passes the address of a filled pointer,
// the read the address of a null one to be filled in. Sharing it keeps the root type name, the
// field and the class thunk the same on both sides. Only the name's pointer is captured, so the
// string must outlive the callable; the literals used here do.
template <class T>
auto root_of(const char* type_name) {
    return [type_name](PDB_SEGMENT& s, T** p) {
        s.set_root_type_name(type_name);
        s.set_field("ptr", 248);
        s.transfer_object_ptr(p, T::pdb_thunk());
    };
}

template <class T, class F>
std::vector<uint8_t> write_archive(F root, T* object) {
    PDB_ARCHIVE archive;
    // A null buffer of length 0 starts the archive with no input, ready to be written into. The
    // result is returned by value, so it stays valid after the local archive is gone.
    archive.open_bytes(nullptr, 0);
    pdb_write_ptr(archive, "", PDB_DDB_SEG_BASE::extension, root, object, 0, 7, 0);
    return archive.bytes();
}

// T appears only in the return type, so callers have to name it, while F is deduced from the root
// callable.
template <class T, class F>
std::unique_ptr<T> read_archive(const std::vector<uint8_t>& bytes, F root) {
    PDB_ARCHIVE archive;
    archive.open_bytes(bytes.data(), bytes.size());
    // Starting from null means a read that sets nothing yields an empty unique_ptr rather than one
    // holding a garbage address.
    T* object = nullptr;
    pdb_read_ptr(archive, "", PDB_DDB_SEG_BASE::extension, root, &object, nullptr, __FILE__, __LINE__, "PGMIO");
    return std::unique_ptr<T>(object);
}

std::unique_ptr<PGMIO_PCF_ENTRY> make_entry(int32_t side) {
    // Both factors are widened before the multiplication. A side of 2048 gives 4,194,304 entries,
    // or 16 MiB of int32_t, numbered from 0 to 4,194,303.
    std::vector<int32_t> table(static_cast<size_t>(side) * static_cast<size_t>(side));
    std::iota(table.begin(), table.end(), 0);
    auto* info = new PGMIO_PCF_FILE_INFO();
    info->set_data_position_table(table.data(), side);
    auto entry = std::make_unique<PGMIO_PCF_ENTRY>();
    entry->insert_pcf_file_info(new PGMIO_PCF_FILE_INFO_LIST{info});
    return entry;
}

// Builds vectors whose lengths all follow from n, so the encoded work scales with it. With n = 1
// << 20 the nested map has 16,384 inner vectors of 64 entries, again n values in total. The
// division by 64 is exact for both sizes registered below; another n would drop the remainder.
std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION_NPCF> make_definition(size_t n) {
    auto d = std::make_unique<PGMIO_SENSITIVITY_DEFINITION_NPCF>();
    d->m_bdata_to_boffset.resize(n);
    std::iota(d->m_bdata_to_boffset.begin(), d->m_bdata_to_boffset.end(), 0u);
    d->m_badd_to_asd_frame = d->m_bdata_to_boffset;
    d->m_badd_to_offset_map.assign(n, 7);
    d->m_badd_to_data_offset.assign(n, -1);
    // Many small offset maps, as per-frame definitions have.
    d->m_offset_map.assign(n / 64, std::vector<int32_t>(64, 3));
    d->m_offset_map_entries.assign(n / 64, 64u);
    return d;
}

const auto ENTRY_ROOT = root_of<PGMIO_PCF_ENTRY>("PGMIO_PCF_ENTRY");
const auto DEFINITION_ROOT = root_of<PGMIO_SENSITIVITY_DEFINITION_NPCF>("PGMIO_SENSITIVITY_DEFINITION_NPCF");

void BM_WriteEntry(benchmark::State& state) {
    auto entry = make_entry(static_cast<int32_t>(state.range(0)));
    size_t bytes = 0;
    for (auto _ : state) {
        auto out = write_archive(ENTRY_ROOT, entry.get());
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    // The rate is based on the encoded archive's size, taken from the last pass, and not on the
    // table's size in memory.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
// Doubling the side quadruples the table: 262,144, then 1,048,576, then 4,194,304 entries. Linear
// cost therefore shows as about four times the time per step, not twice.
BENCHMARK(BM_WriteEntry)->Arg(512)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);

void BM_ReadEntry(benchmark::State& state) {
    auto entry = make_entry(static_cast<int32_t>(state.range(0)));
    // Encoded once before the loop, so only decoding is timed.
    const auto bytes = write_archive(ENTRY_ROOT, entry.get());
    for (auto _ : state) {
        // The object read back is destroyed at the end of each pass, so freeing it is part of the
        // measured time.
        auto back = read_archive<PGMIO_PCF_ENTRY>(bytes, ENTRY_ROOT);
        benchmark::DoNotOptimize(back.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ReadEntry)->Arg(512)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);

void BM_WriteDefinition(benchmark::State& state) {
    auto definition = make_definition(static_cast<size_t>(state.range(0)));
    size_t bytes = 0;
    for (auto _ : state) {
        auto out = write_archive(DEFINITION_ROOT, definition.get());
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
// The larger size has four times the entries of the smaller, so linear cost means roughly four
// times the time.
BENCHMARK(BM_WriteDefinition)->Arg(1 << 18)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_ReadDefinition(benchmark::State& state) {
    auto definition = make_definition(static_cast<size_t>(state.range(0)));
    const auto bytes = write_archive(DEFINITION_ROOT, definition.get());
    for (auto _ : state) {
        auto back = read_archive<PGMIO_SENSITIVITY_DEFINITION_NPCF>(bytes, DEFINITION_ROOT);
        benchmark::DoNotOptimize(back.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ReadDefinition)->Arg(1 << 18)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
