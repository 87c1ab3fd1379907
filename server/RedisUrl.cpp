#include "RedisUrl.h"

#include <charconv>
#include <string_view>

namespace {

constexpr std::string_view TcpScheme = "redis://";
constexpr std::string_view UnixScheme = "unix://";

// The whole text must be a number within the range: "80x", an empty text and one that overflows
// all fail, and value is then left as it was.
bool ParseNumber(std::string_view text, int32_t low, int32_t high, int32_t& value) {
  if (text.empty()) return false;
  int32_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < low || n > high) return false;
  value = n;
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns "p%40ss" into "p@ss". A '%' without two hex digits after it fails; the bounds check on the
// first digit covers the second, which is looked at only if the first is good.
bool Unescape(std::string_view text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    const int high = i + 2 < text.size() ? HexDigit(text[i + 1]) : -1;
    const int low = high >= 0 ? HexDigit(text[i + 2]) : -1;
    if (low < 0) return false;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

// "[user]:password" before the '@'. The sentences never quote the text: it
// holds the password.
bool ParseLogin(std::string_view login, TRedisUrl& url, std::string& error) {
  const size_t colon = login.find(':');
  if (colon == std::string_view::npos) {
    error = "the login before '@' must be [user]:password";
    return false;
  }
  // The first colon divides the two, so a password may contain more of them: "ann:a:b" is user ann
  // with password "a:b". The split comes before unescaping, so an escaped colon can be part of the
  // user. An empty user is accepted.
  if (!Unescape(login.substr(0, colon), url.User) || !Unescape(login.substr(colon + 1), url.Password)) {
    error = "the login has a bad %-escape";
    return false;
  }
  // TRedisConn sends no AUTH for an empty password, so accepting one here would silently skip the
  // login.
  if (url.Password.empty()) {
    error = "the password after ':' is empty";
    return false;
  }
  return true;
}

// Splits "login@rest" at the last '@' before the end of the authority, so
// that an unescaped '@' in a password still reads.
bool TakeLogin(std::string_view& rest, size_t authorityEnd, TRedisUrl& url, std::string& error) {
  // In "u:p@ss@h/2" the last '@' before the slash leaves "u:p@ss" as the login. With no slash,
  // authorityEnd is npos and the whole text is searched.
  const size_t at = rest.substr(0, authorityEnd).rfind('@');
  if (at == std::string_view::npos) return true;
  if (!ParseLogin(rest.substr(0, at), url, error)) return false;
  rest.remove_prefix(at + 1);
  return true;
}

bool ParseHostPort(std::string_view hostPort, TRedisUrl& url, std::string& error) {
  std::string_view port;  // ":PORT" or nothing
  // An IPv6 address has colons of its own, so brackets mark where it ends: "[::1]:6380" gives host
  // "::1" and port text ":6380". Without brackets the first colon ends the host.
  if (hostPort.starts_with('[')) {
    const size_t close = hostPort.find(']');
    if (close == std::string_view::npos) {
      error = "the host's '[' has no ']'";
      return false;
    }
    url.Host = hostPort.substr(1, close - 1);
    port = hostPort.substr(close + 1);
  } else {
    const size_t colon = hostPort.find(':');
    url.Host = hostPort.substr(0, colon);
    if (colon != std::string_view::npos) port = hostPort.substr(colon);
  }
  if (url.Host.empty()) {
    error = "the URL names no host";
    return false;
  }
  // With no port text, url.Port keeps its default; a bare ':' is refused, because ParseNumber
  // takes no empty text.
  if (!port.empty() && (port.front() != ':' || !ParseNumber(port.substr(1), 1, 65535, url.Port))) {
    error = "the host may be followed only by ':PORT', a number from 1 to 65535";
    return false;
  }
  return true;
}

bool ParseDb(std::string_view text, TRedisUrl& url, std::string& error) {
  if (!ParseNumber(text, 0, TRedisUrl::MaxDb, url.Db)) {
    error = "the database must be a number from 0 to " + std::to_string(TRedisUrl::MaxDb);
    return false;
  }
  return true;
}

bool ParseTcp(std::string_view rest, TRedisUrl& url, std::string& error) {
  const size_t slash = rest.find('/');
  if (!TakeLogin(rest, slash, url, error)) return false;
  // Searched again because TakeLogin may have cut the front off: in "u:p@h/2" the slash moves from
  // 5 to 1.
  const size_t pathStart = rest.find('/');
  if (!ParseHostPort(rest.substr(0, pathStart), url, error)) return false;
  if (pathStart == std::string_view::npos) return true;
  const std::string_view db = rest.substr(pathStart + 1);
  // A trailing slash with no number after it leaves the default database.
  return db.empty() || ParseDb(db, url, error);
}

bool ParseUnix(std::string_view rest, TRedisUrl& url, std::string& error) {
  url.Unix = true;
  const size_t query = rest.find('?');
  if (!TakeLogin(rest, rest.substr(0, query).find('/'), url, error)) return false;
  const size_t queryAt = rest.find('?');
  url.Path = rest.substr(0, queryAt);
  if (url.Path.empty() || url.Path.front() != '/') {
    error = "a unix:// URL needs the socket's absolute path";
    return false;
  }
  if (queryAt == std::string_view::npos) return true;
  const std::string_view params = rest.substr(queryAt + 1);
  if (params.substr(0, 3) != "db=") {
    error = "a unix:// URL takes only ?db=N after its path";
    return false;
  }
  return ParseDb(params.substr(3), url, error);
}

}  // namespace

std::string TRedisUrl::Where() const {
  if (Unix) return Path;
  // Host is stored without brackets, so a colon in it means IPv6 and they are put back:
  // "[::1]:6379".
  const bool v6 = Host.find(':') != std::string::npos;
  return (v6 ? "[" + Host + "]" : Host) + ":" + std::to_string(Port);
}

bool ParseRedisUrl(const std::string& text, TRedisUrl& url, std::string& error) {
  url = TRedisUrl();
  const std::string_view all = text;
  bool ok = false;
  if (all.starts_with(TcpScheme)) ok = ParseTcp(all.substr(TcpScheme.size()), url, error);
  else if (all.starts_with(UnixScheme)) ok = ParseUnix(all.substr(UnixScheme.size()), url, error);
  else error = "a Redis URL starts with redis:// or unix://";
  if (!ok) url = TRedisUrl();  // no password left behind in a half-read URL
  return ok;
}

std::string RedisUrlWithPassword(const std::string& url, const std::string& password) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos || password.empty()) return url;
  const size_t start = scheme + 3;
  // The user and password end at the '@' before the first '/' after them
  // (a Unix socket's path starts with one).
  const size_t slash = url.find('/', start);
  const size_t at = url.rfind('@', slash == std::string::npos ? std::string::npos : slash);
  std::string user;
  size_t rest = start;
  if (at != std::string::npos && at >= start) {
    const std::string info = url.substr(start, at - start);
    // Without a colon the whole login is taken as the user. It is copied still escaped, so it goes
    // back into the URL as it was.
    user = info.substr(0, info.find(':'));
    rest = at + 1;
  }
  std::string escaped;
  static constexpr char Hex[] = "0123456789ABCDEF";
  for (const unsigned char c : password) {
    // Everything but these characters is escaped byte by byte, so that a '/', '@' or '%' in the
    // password cannot shift where ParseRedisUrl splits. The unsigned type keeps both Hex indexes
    // within 0 to 15 for bytes above 127.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.' || c == '~';
    if (plain) {
      escaped += static_cast<char>(c);
    } else {
      escaped += '%';
      escaped += Hex[c >> 4];
      escaped += Hex[c & 15];
    }
  }
  return url.substr(0, start) + user + ':' + escaped + '@' + url.substr(rest);
}
