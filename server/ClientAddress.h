// Who a connection comes from: the address of its TCP peer, or, when that
// peer is a proxy the operator trusts, the client's address as the proxy
// names it in its X-Real-IP header. Every limit per address counts the
// address this gives.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The header in which a trusted proxy names its client: one address, as
// nginx's "proxy_set_header X-Real-IP $remote_addr" sends it.
inline constexpr std::string_view ProxyClientHeader = "X-Real-IP";

// The one text form of an address: IPv4 dotted, IPv6 as inet_ntop writes it,
// an IPv4-mapped IPv6 address as its IPv4 (a dual-stack listener sees IPv4
// clients that way). None when the text is not exactly one address: no
// brackets, port, zone, list or blanks.
std::optional<std::string> CanonicalAddress(std::string_view text);

enum TClientSource {
  csPeer,        // the TCP peer is the client
  csHeader,      // a trusted proxy named the client
  csBadHeader,   // a trusted proxy sent the header, but not as one address
  csNoHeader,    // a trusted proxy did not send the header
};

struct TClientAddress {
  TClientSource Source = csPeer;
  std::string Address;  // the TCP peer's for csPeer, csBadHeader and csNoHeader
};

// peer: the TCP peer's address in the canonical form; headerValues: every
// value of ProxyClientHeader in the request (a header sent twice is not one
// address); trusted: the proxies' addresses, canonical. A header from any
// other peer is the client's own word and counts for nothing.
TClientAddress ClientAddressOf(const std::string& peer, const std::vector<std::string_view>& headerValues,
                               const std::vector<std::string>& trusted);

// Whether connections from the peer are a trusted proxy's.
bool IsTrustedProxy(const std::string& peer, const std::vector<std::string>& trusted);
