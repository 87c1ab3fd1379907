/*
 * Turns address text into the key its limits are counted under by parsing it to bytes and printing
 * those again, so that different spellings of one address share a key.
 */
#include "AddressKey.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

using TV6 = std::array<uint8_t, 16>;

std::string V4Text(const uint8_t* bytes) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, bytes, text, sizeof text);
  return text;
}

bool IsV4Mapped(const TV6& a) {
  for (size_t i = 0; i < 10; ++i)
    if (a[i] != 0) return false;
  return a[10] == 0xFF && a[11] == 0xFF;
}

}  // namespace

std::string AddressKey(std::string_view address) {
  std::string_view text = address;
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  text = text.substr(0, text.find('%'));  // a link-local zone says nothing about who it is
  const std::string plain(text.substr(0, INET6_ADDRSTRLEN));

  std::array<uint8_t, 4> v4{};
  // The length is tested on the uncut text: plain is cut, and a longer text whose start parses
  // must not pass as an address.
  if (text.size() < INET_ADDRSTRLEN && inet_pton(AF_INET, plain.c_str(), v4.data()) == 1) return V4Text(v4.data());
  TV6 v6{};
  if (text.size() < INET6_ADDRSTRLEN && inet_pton(AF_INET6, plain.c_str(), v6.data()) == 1) {
    if (IsV4Mapped(v6)) return V4Text(v6.data() + 12);
    // Clears the last 8 of 16 bytes: 2001:db8:1:2:3:4:5:6 becomes 2001:db8:1:2::/64.
    std::fill(v6.begin() + 8, v6.end(), uint8_t{0});
    char prefix[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, v6.data(), prefix, sizeof prefix);
    return std::string(prefix) + "/64";
  }
  return std::string(address.substr(0, MaxAddressKey));
}
