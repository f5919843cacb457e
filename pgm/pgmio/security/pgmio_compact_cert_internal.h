// What the compact-certificate sources share: the one reader of device data
// from trace-log packets, used by the content builders
// (pgmio_compact_cert_writer.cpp) and the beta device entries
// (pgmio_compact_cert_files.cpp); the identifier as the request checks
// measure it and the builder stores it; the container's and packets'
// constants and the message of a missing file.
#pragma once

#include <cstdint>
#include <string>

class PGMALGO_TRACE_LOG_MGR;

// Bytes of a certificate container's head.
inline constexpr unsigned long k_ccert_container_head_bytes = 16;
// The trace-log packet that carries the device's unique id.
inline constexpr uint16_t k_ccert_packet_uid = 11;
// The reason given when a named file is missing.
inline constexpr const char* k_ccert_file_missing = "The specified file does not exists.";
// The reason of the 20398 for a request refused without a message of its
// own (one that told its cause gets no 20398 after it).
inline constexpr const char* k_ccert_refused = "The certificate could not be made from the request.";

// The data (the bytes after the head) of the first packet of `type`, when
// it has at most `limit` bytes; `size` gets their count. Packets come from
// a device or not at all, so a missing packet and data longer than their
// field are one refusal: 22100 "device data" naming the packet (`name`),
// null, size 0. Nothing past the packet is read.
const unsigned char* pgmio_ccert_packet_data(const PGMALGO_TRACE_LOG_MGR& packets, uint16_t type, uint32_t limit,
                                             const char* name, uint32_t& size);

// A partial-reconfiguration identifier with blanks and tabs trimmed at both
// ends.
inline std::string pgmio_ccert_trimmed_identifier(const std::string& text) {
    const std::string::size_type first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}
