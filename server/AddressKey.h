// The address a connection's limits are kept under: one person or household
// may have one IPv4 address or a whole IPv6 /64, so the /64 counts as one.
#pragma once

#include <string>
#include <string_view>

// The key of a connection's address text: an IPv4 address as it is, an
// IPv4-mapped IPv6 address as its IPv4 address, any other IPv6 address
// (brackets and a zone allowed) as its /64 prefix ("2001:db8:1:2::/64").
// Text that is no address at all is its own key, cut to MaxAddressKey bytes.
std::string AddressKey(std::string_view address);

inline constexpr size_t MaxAddressKey = 64;
