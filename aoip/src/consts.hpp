#pragma once
// Fixed numbers of the control plane shared by the codecs and the engine's threads.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace aoip::consts {

// SAP: every announcement goes to one administratively scoped group.
inline constexpr std::uint32_t sap_group = 0xEFFFFFFF;  // 239.255.255.255
inline constexpr std::uint16_t sap_port = 9875;
inline constexpr std::uint8_t sap_announce = 0x20;
inline constexpr std::uint8_t sap_deletion_bit = 0x04;
inline constexpr std::size_t sap_header_len = 8;
inline constexpr std::string_view sap_payload_type{"application/sdp\0", 16};

// What we describe in every sent stream's SDP.
inline constexpr std::string_view sdp_encoding = "L24";
inline constexpr std::uint8_t sdp_payload_type = 98;

// The listening side's bounds: a flood of announcements cannot grow the table without end.
inline constexpr std::size_t heard_max = 256;
inline constexpr std::size_t sap_buffer = 4096;
inline constexpr std::uint64_t heard_interval_ms = 30000;
inline constexpr std::uint64_t heard_measure_ms = 1000;

}  // namespace aoip::consts

namespace aoip::consts {

// Presence of the native protocol: answers and notices, heartbeats, both link-local.
inline constexpr std::uint32_t presence_group = 0xE00000E7;  // 224.0.0.231
inline constexpr std::uint16_t presence_port = 8702;
inline constexpr std::uint32_t heartbeat_group = 0xE00000E9;  // 224.0.0.233
inline constexpr std::uint16_t heartbeat_port = 8708;
inline constexpr std::uint16_t control_port = 28800;
inline constexpr std::size_t presence_header_len = 32;
// The protocol's own marker at bytes 16-23 of every presence message.
inline constexpr std::string_view presence_marker = "Audinate";
inline constexpr std::uint8_t class_answer[2] = {0x07, 0x3C};
inline constexpr std::uint8_t class_notice[2] = {0x07, 0x38};
inline constexpr std::uint8_t class_query[2] = {0x07, 0x3E};
inline constexpr std::uint8_t heartbeat_tail[8] = {0x00, 0x08, 0x00, 0x01, 0x10, 0x00, 0x00, 0x00};

// Notice codes.
inline constexpr std::uint16_t notice_rx_state = 0x0102;
inline constexpr std::uint16_t notice_rx_state_2 = 0x0105;
inline constexpr std::uint16_t notice_flows = 0x0104;
inline constexpr std::uint16_t notice_rename = 0x0106;
inline constexpr std::uint16_t notice_rename_2 = 0x0120;

// The answers pushed once when the device is first listed, in sending order.
inline constexpr std::uint16_t listing_push[8] = {0x0061, 0x00C1, 0x0013, 0x0021,
                                                  0x0081, 0x0085, 0x0083, 0x1008};

}  // namespace aoip::consts

namespace aoip::consts {

// Routing control: a reply's result word, and the body size past which a flow-list page stops
// growing (its first flow always stays).
inline constexpr std::uint16_t arc_result_done = 0x0001;
inline constexpr std::uint16_t arc_result_more = 0x8112;
inline constexpr std::uint16_t arc_result_refused = 0x0000;
inline constexpr std::size_t arc_page_body_max = 1390;

// Native flow messages: the message types, and how many slot entries of a request are read.
inline constexpr std::uint16_t native_request = 0x0100;
inline constexpr std::uint16_t native_stop = 0x0101;
inline constexpr std::uint16_t native_slots = 0x0102;
inline constexpr std::uint16_t native_hello = 0x1001;
inline constexpr std::uint16_t native_query = 0x3010;
inline constexpr std::size_t native_slots_read = 64;

// A DNS-SD registration's reply cell before the daemon answered, and the daemon's code for a
// name clash.
inline constexpr std::int32_t dnssd_pending = INT32_MIN;
inline constexpr std::int32_t dnssd_name_conflict = -65548;

}  // namespace aoip::consts
