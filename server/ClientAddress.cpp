/*
 * Decides which address a connection counts as: its peer's, unless the peer is in the trusted list
 * and sent exactly one header value that parses. Peers are matched as text, so both sides must be
 * in canonical form.
 */
#include "ClientAddress.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

std::optional<std::string> CanonicalAddress(std::string_view text) {
  // Longer than any address in either form: refused before copying.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  const std::string s(text);
  char out[INET6_ADDRSTRLEN];
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) return std::string(inet_ntop(AF_INET, &v4, out, sizeof out));
  in6_addr v6{};
  if (inet_pton(AF_INET6, s.c_str(), &v6) != 1) return std::nullopt;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
    return std::string(inet_ntop(AF_INET, &v4, out, sizeof out));
  }
  return std::string(inet_ntop(AF_INET6, &v6, out, sizeof out));
}

bool IsTrustedProxy(const std::string& peer, const std::vector<std::string>& trusted) {
  return std::find(trusted.begin(), trusted.end(), peer) != trusted.end();
}

TClientAddress ClientAddressOf(const std::string& peer, const std::vector<std::string_view>& headerValues,
                               const std::vector<std::string>& trusted) {
  if (!IsTrustedProxy(peer, trusted)) return {csPeer, peer};
  if (headerValues.empty()) return {csNoHeader, peer};
  std::optional<std::string> client;
  // Two values leave client empty, as one that does not parse does; both end as csBadHeader.
  if (headerValues.size() == 1) client = CanonicalAddress(headerValues.front());
  if (!client) return {csBadHeader, peer};
  return {csHeader, *client};
}
