#include "DravNet.h"

#include <cctype>
#include <string_view>

#include "SafeText.h"
#include "TextIni.h"

namespace {

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

// A plain decimal port number: digits only, no sign, no blanks.
int32_t ParsePort(const std::string& text) {
  if (text.empty()) return -1;
  for (char c : text)
    if (c < '0' || c > '9') return -1;
  int32_t port = -1;
  return StrToIntStrict(text, port) ? port : -1;
}

// A host name or a dotted IPv4 address, as the resolver looks them up. Any
// other byte (a blank, a line break, a NUL, a letter beyond ASCII) could
// only fail there, or worse, break the request the host is written into.
bool ValidHost(std::string_view host) {
  constexpr size_t LongestName = 253;
  if (host.empty() || host.size() > LongestName) return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

TServerAddress ParseServerAddress(const std::string& text) {
  TServerAddress a;
  std::string s = TrimBlanks(text);
  struct TScheme { const char* Prefix; bool Secure; };
  static constexpr TScheme Schemes[] = {
      {"wss://", true}, {"ws://", false}, {"http://", false}, {"https://", true}};
  for (const TScheme& scheme : Schemes) {
    if (!StartsWithNoCase(s, scheme.Prefix)) continue;
    s.erase(0, std::string_view(scheme.Prefix).size());
    if (scheme.Secure) {
      a.Secure = true;
      a.Port = 443;
    }
    break;
  }
  if (const size_t slash = s.find('/'); slash != std::string::npos) s.erase(slash);
  if (const size_t colon = s.find(':'); colon != std::string::npos) {
    a.Port = ParsePort(s.substr(colon + 1));
    s.erase(colon);
  }
  if (a.Port < 1 || a.Port > 65535 || !ValidHost(s)) return TServerAddress{false, "", a.Port, a.Path, a.Secure};
  if (a.Port == 443) a.Secure = true;
  a.Host = s;
  a.Ok = true;
  return a;
}
