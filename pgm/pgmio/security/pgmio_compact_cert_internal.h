// What the compact-certificate sources share: the one reader of device data
// from trace-log packets, used by the content builders
// (pgmio_compact_cert_writer.cpp) and the beta device entries
// (pgmio_compact_cert_files.cpp).
#pragma once

#include <cstdint>

class PGMALGO_TRACE_LOG_MGR;

// The data (the bytes after the head) of the first packet of `type`, when
// it has at most `limit` bytes; `size` gets their count. Packets come from
// a device or not at all, so a missing packet and data longer than their
// field are one refusal: 22100 "device data" naming the packet (`name`),
// null, size 0. Nothing past the packet is read.
const unsigned char* pgmio_ccert_packet_data(const PGMALGO_TRACE_LOG_MGR& packets, uint16_t type, uint32_t limit,
                                             const char* name, uint32_t& size);
