#pragma once

#include <string>

namespace veltrin::net {

// Whether `text` is an IPv4 address in dotted-decimal form (four decimal
// parts, no leading zeros) or an IPv6 address in any standard text form,
// IPv4-mapped tails included. Surrounding blanks make it invalid.
bool is_ip_address(const std::string& text);

}  // namespace veltrin::net
