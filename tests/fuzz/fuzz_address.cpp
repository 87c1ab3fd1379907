// Fuzz target for the reading of the server address the user types (or the
// settings file holds): any text is refused or gives an address the program
// can connect to, whose host cannot disturb the request it is written into,
// and which reads back the same when written out in full. The same text
// pasted as an invitation is refused, or gives a room word and a server that
// the program can use, whose link reads back as the same room and server.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "DravNet.h"
#include "DravProtocol.h"
#include "Invitation.h"
#include "WsProtocol.h"

namespace {

void Check(bool ok, const char* what, const std::string& text) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_address: %s: [%s]\n", what, text.c_str());
  std::abort();
}

size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

void CheckInvitation(const std::string& text) {
  const TInvitation inv = ReadInvitation(text);
  if (!inv.Ok) {
    Check(inv.Empty || !inv.Problem.empty(), "a refused invitation without a reason", text);
    return;
  }
  Check(ValidRoomWord(inv.Code), "an invitation's code that is no room word", text);
  if (inv.Server.empty()) return;
  const TServerAddress a = ParseServerAddress(inv.Server);
  Check(a.Ok, "an invitation's server that does not read", text);
  const TInvitation back = ReadInvitation(InvitationLink(a, inv.Code));
  const TServerAddress b = ParseServerAddress(back.Server);
  Check(back.Ok && back.Code == inv.Code && b.Host == a.Host && b.Port == a.Port && b.Secure == a.Secure,
        "the invitation's link reads differently", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckInvitation(text);
  const TServerAddress a = ParseServerAddress(text);
  if (!a.Ok) {
    Check(a.Host.empty(), "a refused address has a host", text);
    return 0;
  }
  Check(!a.Host.empty(), "no host", text);
  Check(a.Port >= 1 && a.Port <= 65535, "port out of range", text);
  Check(a.Path == "/ws", "path other than the server's", text);
  Check(a.Port != 443 || a.Secure, "port 443 without TLS", text);
  for (unsigned char c : a.Host)
    Check(c > 32 && c < 127 && c != ':' && c != '/', "host with a byte no host name has", text);

  // The host goes into the opening request's Host header: it must stay one
  // header line of the usual six.
  const std::string request = WsUpgradeRequest(a.Host, a.Port, a.Path, a.Secure, "KEY");
  Check(Count(request, "\r\n") == 7 && Count(request, "\n") == 7 && request.find('\0') == std::string::npos,
        "the host breaks the request's header", text);

  // Written out in full, the address reads back as itself.
  const std::string full =
      (a.Secure ? "wss://" : "ws://") + a.Host + ":" + std::to_string(a.Port) + "/ignored";
  const TServerAddress b = ParseServerAddress(full);
  Check(b.Ok && b.Host == a.Host && b.Port == a.Port && b.Path == a.Path && b.Secure == a.Secure,
        "the address written out reads differently", text);
  return 0;
}
