// persistdb errors: descriptions, the framework's own messages and the throw
// helpers.
#include "persistdb/pdb_error.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <utility>

#include "noticer/noticer.h"

namespace {
// Turns a persistence failure into an error object, a one-line text and a message that can be
// posted. The throw helpers build the error of the matching kind and hand it to TESSALY_EXCEPTION
// through a shared pointer, so copies of the exception share one error. A catcher then takes
// what(), which asks describe(), or post_message(), which asks create_message(); both are virtual,
// so the error's kind picks the wording.
std::string archive_label(const std::string& archive) { return archive.empty() ? "(no archive)" : archive; }

// Owned by the caller until it is whole: a failed allocation while its
// values are filled in frees it.
std::unique_ptr<MSG_E> new_error(unsigned int id) {
    auto m = std::make_unique<MSG_E>(nullptr);
    m->set_id(id);
    return m;
}
}  // namespace

TESSALY_ERRC::~TESSALY_ERRC() = default;

bool TESSALY_ERRC::post_message() const {
    // create_message() hands over ownership as a raw pointer; holding it here deletes the message
    // even when post() throws.
    const std::unique_ptr<MSG_E> m(create_message());
    return m->post();
}

PDB_ERRC::PDB_ERRC(std::string condition, std::string archive)
    : m_condition(std::move(condition)), m_archive(std::move(archive)) {}
PDB_ERRC::~PDB_ERRC() = default;

std::string PDB_ERRC::describe() const {
    std::string s = "persistence error in " + archive_label(m_archive) + ": " + m_condition;
    // Offset 0 is a real position and is printed; only a negative one means unknown. The two
    // derived kinds leave the offset out of their text.
    if (m_offset >= 0) s += " (segment byte " + std::to_string(m_offset) + ")";
    return s;
}

MSG_E* PDB_ERRC::create_message() const {
    // MESSAGE_ID is bound to the class whose body this is, not to the object's dynamic type. A new
    // kind must therefore override create_message() to post under its own id.
    std::unique_ptr<MSG_E> m = new_error(MESSAGE_ID);
    m->fill_args("Can't use device-database archive %1!s!: %2!s!/PDB_ARCHIVE_ERROR", archive_label(m_archive),
                 m_condition);
    return m.release();
}

PDB_INVALID_PATH_ERRC::~PDB_INVALID_PATH_ERRC() = default;

std::string PDB_INVALID_PATH_ERRC::describe() const {
    return "persistence error in " + archive_label(m_archive) + ": not found: " + m_condition;
}

MSG_E* PDB_INVALID_PATH_ERRC::create_message() const {
    std::unique_ptr<MSG_E> m = new_error(MESSAGE_ID);
    m->fill_args("Device-database archive %1!s! not found: %2!s!/PDB_INVALID_PATH", archive_label(m_archive),
                 m_condition);
    return m.release();
}

// The numbers go into the condition text, so found 0 and current 1 give "archive format version 0
// is older than 1", and are also kept apart because the message takes them as separate arguments.
PDB_OLD_VERSION_ERRC::PDB_OLD_VERSION_ERRC(uint32_t found_version, uint32_t current_version, std::string archive)
    : PDB_ERRC("archive format version " + std::to_string(found_version) + " is older than " +
                   std::to_string(current_version),
               std::move(archive)),
      m_found(found_version),
      m_current(current_version) {}
PDB_OLD_VERSION_ERRC::~PDB_OLD_VERSION_ERRC() = default;

std::string PDB_OLD_VERSION_ERRC::describe() const {
    return "persistence error in " + archive_label(m_archive) + ": " + m_condition;
}

MSG_E* PDB_OLD_VERSION_ERRC::create_message() const {
    std::unique_ptr<MSG_E> m = new_error(MESSAGE_ID);
    m->fill_args(
        "Device-database archive %1!s! was written in archive format version %2!d!; this version reads version "
        "%3!d!/PDB_OLD_VERSION",
        archive_label(m_archive), m_found, m_current);
    return m.release();
}

TESSALY_EXCEPTION::TESSALY_EXCEPTION(std::shared_ptr<TESSALY_ERRC> error) : m_error(std::move(error)) {}
TESSALY_EXCEPTION::~TESSALY_EXCEPTION() = default;

const char* TESSALY_EXCEPTION::what() const noexcept {
    try {
        // The text is kept in a member so the returned pointer outlives this call; the next what()
        // on the same object rebuilds it. Building may throw, which would end the program in a
        // noexcept function, hence the fixed fallback.
        m_what = m_error ? m_error->describe() : std::string("TESSALY_EXCEPTION");
    } catch (...) {
        return "TESSALY_EXCEPTION";
    }
    return m_what.c_str();
}

void pdb_internal_error(const char* format, ...) {
    if (!format) pdb_throw_error("internal error");
    // Formatted text beyond 511 characters is cut but still terminated.
    char buf[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    pdb_throw_error(n < 0 ? std::string(format) : std::string(buf));
}

void pdb_throw_error(const std::string& condition, const std::string& archive, int64_t offset) {
    auto e = std::make_shared<PDB_ERRC>(condition, archive);
    e->set_offset(offset);
    throw TESSALY_EXCEPTION(std::move(e));
}

void pdb_throw_invalid_path(const std::string& condition, const std::string& archive) {
    throw TESSALY_EXCEPTION(std::make_shared<PDB_INVALID_PATH_ERRC>(condition, archive));
}

void pdb_throw_old_version(uint32_t found_version, uint32_t current_version, const std::string& archive) {
    throw TESSALY_EXCEPTION(std::make_shared<PDB_OLD_VERSION_ERRC>(found_version, current_version, archive));
}
