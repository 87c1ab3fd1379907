// The link is vaskel://HOST:PORT/CODE, always with the port, and with
// "?tls=1" after the code for a server that speaks TLS: one scheme for
// both kinds of server, so that the desktop needs one handler only. A
// reader ignores other query fields, so that later ones do not break it.
#include "Invitation.h"

#include <string_view>

#include "DravProtocol.h"
#include "SafeText.h"

namespace {

constexpr std::string_view SentenceStart = "vaskel: join room ";
constexpr std::string_view OnServer = " on server ";
constexpr std::string_view Dash = " \xE2\x80\x94 ";  // an em dash between blanks
constexpr std::string_view TlsField = "tls=1";

const char* const NotAnInvitation =
    "That is neither a room code nor an invitation: paste the code (such as ABCDEF) or the whole invitation.";
const char* const TooLong = "That is too long to be a room code or an invitation.";
const char* const BadCode = "The invitation's room code is not usable: ask for the invitation again.";
const char* const BadServer = "The invitation's server is not usable: it should be host:port, with a port from 1 to 65535.";

bool Blank(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The word starting at pos: up to the next blank or the end.
std::string_view WordAt(std::string_view s, size_t pos) {
  size_t end = pos;
  while (end < s.size() && !Blank(s[end])) ++end;
  return s.substr(pos, end - pos);
}

TInvitation Refused(const char* problem) {
  TInvitation inv;
  inv.Problem = problem;
  return inv;
}

// The code and the server, each checked as they will be used.
TInvitation Accepted(std::string_view code, const std::string& server) {
  if (!ValidRoomWord(code)) return Refused(BadCode);
  if (!server.empty() && !ParseServerAddress(server).Ok) return Refused(BadServer);
  TInvitation inv;
  inv.Ok = true;
  inv.Code = Upper(code);
  inv.Server = server;
  return inv;
}

// The link without its scheme: HOST:PORT/CODE, maybe ?FIELDS after it.
TInvitation ReadLink(std::string_view rest) {
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return Refused(BadCode);
  const std::string_view authority = rest.substr(0, slash);
  std::string_view code = rest.substr(slash + 1);
  std::string_view fields;
  if (const size_t q = code.find('?'); q != std::string_view::npos) {
    fields = code.substr(q + 1);
    code = code.substr(0, q);
  }
  if (code.ends_with('/')) code.remove_suffix(1);  // as some openers add one
  bool tls = false;
  while (!fields.empty()) {
    const size_t amp = fields.find('&');
    tls = tls || fields.substr(0, amp) == TlsField;
    fields = amp == std::string_view::npos ? std::string_view() : fields.substr(amp + 1);
  }
  if (authority.empty()) return Refused(BadServer);
  return Accepted(code, (tls ? "wss://" : "") + std::string(authority));
}

// "... join room CODE on server SERVER ...", the server maybe missing.
TInvitation ReadSentence(std::string_view text, size_t codeAt, const std::string& lower) {
  const std::string_view code = WordAt(text, codeAt);
  std::string server;
  const size_t on = codeAt + code.size();
  if (lower.compare(on, OnServer.size(), OnServer) == 0) {
    std::string_view word = WordAt(text, on + OnServer.size());
    // A sentence retyped with a full stop after it.
    while (!word.empty() && (word.back() == '.' || word.back() == ',')) word.remove_suffix(1);
    server = word;
    if (server.empty()) return Refused(BadServer);
  }
  return Accepted(code, server);
}

}  // namespace

std::string InvitationLink(const TServerAddress& server, const std::string& code) {
  return std::string(InvitationScheme) + server.Host + ":" + std::to_string(server.Port) + "/" + code +
         (server.Secure ? "?" + std::string(TlsField) : "");
}

std::string InvitationText(const std::string& server, const std::string& code) {
  std::string text = std::string(SentenceStart) + code + std::string(OnServer) + server;
  const TServerAddress a = ParseServerAddress(server);
  if (a.Ok) text += std::string(Dash) + InvitationLink(a, code);
  return text;
}

TInvitation ReadInvitation(const std::string& text) {
  const std::string t = TrimBlanks(text);
  TInvitation inv;
  if (t.empty()) {
    inv.Empty = true;
    return inv;
  }
  if (t.size() > MaxInvitationChars) return Refused(TooLong);
  const std::string lower = Lower(t);
  // The link says the most (it alone tells TLS), so it wins over the words.
  if (const size_t at = lower.find(InvitationScheme); at != std::string::npos) {
    const std::string_view link = WordAt(t, at);
    return ReadLink(link.substr(std::string_view(InvitationScheme).size()));
  }
  const std::string_view joinRoom = SentenceStart.substr(SentenceStart.find("join"));
  if (const size_t at = lower.find(joinRoom); at != std::string::npos)
    return ReadSentence(t, at + joinRoom.size(), lower);
  if (WordAt(t, 0).size() == t.size() && ValidRoomWord(t)) return Accepted(t, "");
  return Refused(NotAnInvitation);
}
