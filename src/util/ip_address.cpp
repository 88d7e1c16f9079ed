/*
 * Recognises IP addresses by letting the system's parser try IPv4, then IPv6.
 */
#include "util/ip_address.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

namespace veltrin::net {
namespace {

bool parses_as(int family, const std::string& text) {
  // Sixteen bytes hold an IPv6 address; IPv4 fills four.
  unsigned char address[16];
#ifdef _WIN32
  return InetPtonA(family, text.c_str(), address) == 1;
#else
  return inet_pton(family, text.c_str(), address) == 1;
#endif
}

}  // namespace

bool is_ip_address(const std::string& text) {
  // c_str() would end at the null and hide what follows.
  if (text.find('\0') != std::string::npos) return false;
  return parses_as(AF_INET, text) || parses_as(AF_INET6, text);
}

}  // namespace veltrin::net
