// persistdb errors: the suite's exception type TESSALY_EXCEPTION and the
// error objects it carries.
//
// Every failure of the persistence framework is thrown as a TESSALY_EXCEPTION
// whose error object is a PDB_ERRC: a missing archive or segment is the kind
// PDB_INVALID_PATH_ERRC, an archive in an older format the kind
// PDB_OLD_VERSION_ERRC, everything else (damaged or malformed archives, read
// and write failures, refused writes) a plain PDB_ERRC. Callers test the kind
// with TESSALY_EXCEPTION::is<KIND>() and post the error's own message with
// post_message(). The message ids and texts are the framework's own (see
// docs/persistence.md), not part of vellum's catalog.
//
// Used by the framework itself and by the data servers that read and write
// device-database archives.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#define PDB_API __attribute__((visibility("default")))

class MSG_E;

// Base of the error objects carried by TESSALY_EXCEPTION.
class PDB_API TESSALY_ERRC {
public:
    virtual ~TESSALY_ERRC();
    // One-line description, also what TESSALY_EXCEPTION::what() answers.
    virtual std::string describe() const = 0;
    // A new message object for this error, filled and ready to post; the
    // caller posts and deletes it.
    virtual MSG_E* create_message() const = 0;
    // Builds, posts and deletes the message; returns what posting answered.
    bool post_message() const;
};

// Any persistence error.
class PDB_API PDB_ERRC : public TESSALY_ERRC {
public:
    static constexpr unsigned int MESSAGE_ID = 47901;

    explicit PDB_ERRC(std::string condition, std::string archive = std::string());
    ~PDB_ERRC() override;

    // The condition that failed ("n == cn", "archive truncated", ...).
    const std::string& condition() const { return m_condition; }
    // The archive file ("<path>.ddb"), or the label of an in-memory archive;
    // empty when the failure happened outside any archive.
    const std::string& archive() const { return m_archive; }
    // Byte offset inside the segment being decoded, or -1.
    int64_t offset() const { return m_offset; }

    void set_archive(const std::string& archive) { m_archive = archive; }
    void set_offset(int64_t offset) { m_offset = offset; }

    std::string describe() const override;
    MSG_E* create_message() const override;

protected:
    std::string m_condition;
    std::string m_archive;
    int64_t m_offset = -1;
};

// The archive file, or the segment asked for, does not exist.
class PDB_API PDB_INVALID_PATH_ERRC : public PDB_ERRC {
public:
    static constexpr unsigned int MESSAGE_ID = 47902;
    using PDB_ERRC::PDB_ERRC;
    ~PDB_INVALID_PATH_ERRC() override;
    std::string describe() const override;
    MSG_E* create_message() const override;
};

// The archive was written in an older format version.
class PDB_API PDB_OLD_VERSION_ERRC : public PDB_ERRC {
public:
    static constexpr unsigned int MESSAGE_ID = 47903;
    PDB_OLD_VERSION_ERRC(uint32_t found_version, uint32_t current_version, std::string archive);
    ~PDB_OLD_VERSION_ERRC() override;
    uint32_t found_version() const { return m_found; }
    std::string describe() const override;
    MSG_E* create_message() const override;

private:
    uint32_t m_found;
    uint32_t m_current;
};

class PDB_API TESSALY_EXCEPTION : public std::exception {
public:
    explicit TESSALY_EXCEPTION(std::shared_ptr<TESSALY_ERRC> error);
    ~TESSALY_EXCEPTION() override;

    const TESSALY_ERRC* get_error() const { return m_error.get(); }
    TESSALY_ERRC* get_error() { return m_error.get(); }
    // The error object as kind E, or null when it is not one.
    template <class E>
    const E* error_as() const {
        return dynamic_cast<const E*>(m_error.get());
    }
    template <class E>
    E* error_as() {
        return dynamic_cast<E*>(m_error.get());
    }
    template <class E>
    bool is() const {
        return error_as<E>() != nullptr;
    }
    const char* what() const noexcept override;

private:
    std::shared_ptr<TESSALY_ERRC> m_error;
    mutable std::string m_what;
};

// Throws TESSALY_EXCEPTION carrying a PDB_ERRC whose condition is the
// formatted text. Used for conditions that must not pass: counts out of
// range, malformed archives, program faults found while writing. Never
// returns, so callers make no further check after it.
[[noreturn]] PDB_API void pdb_internal_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Throw helpers for the three kinds.
[[noreturn]] PDB_API void pdb_throw_error(const std::string& condition, const std::string& archive = std::string(),
                                          int64_t offset = -1);
[[noreturn]] PDB_API void pdb_throw_invalid_path(const std::string& condition, const std::string& archive);
[[noreturn]] PDB_API void pdb_throw_old_version(uint32_t found_version, uint32_t current_version,
                                                const std::string& archive);
