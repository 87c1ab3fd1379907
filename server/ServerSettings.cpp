/*
 * Turns the command line into server settings, or into a message to print in place of running.
 * ParseCommandLine walks the arguments from left to right, asks TakesValue whether a name is
 * known, and hands name and value to ApplyOption, which checks the value and stores it. Plain
 * numeric options live in one table that parsing, range checks and the help text share; the others
 * have their own branches. Rules that span several options are tested after the loop, so their
 * order on the command line does not matter.
 */
#include "ServerSettings.h"

#include <array>
#include <limits>
#include <string_view>
#include <variant>

#include "ClientAddress.h"
#include "DravProtocol.h"

namespace {

// Longer than any sensible timing, short enough that the logic can add a
// few of them to a clock reading without overflowing.
constexpr int64_t MaxMs = 1'000'000'000'000;  // about 31 years
// Below the int32_t maximum of 2147483647, so a value within this bound survives SetField's cast
// to either field type.
constexpr int64_t MaxCount = 1'000'000'000;

using TField = std::variant<int64_t TServerSettings::*, int32_t TServerSettings::*>;

// One row is all that a plain numeric option needs: the name is matched without its dashes, Arg
// and Help go into the usage text, and Field says where the value is stored. Min and Max are both
// allowed values.
struct TNumberOption {
  std::string_view Name;
  std::string_view Arg;
  std::string_view Help;
  TField Field;
  int64_t Min;  // 1 where a zero would make the server unusable
  int64_t Max;
};

// Rows appear in the help in this order. Names must differ from each other, since the lookup stops
// at the first match, and from the names ApplyOption tests before it comes to the table. Defaults
// are not repeated here; the help reads them from a fresh TServerSettings.
constexpr std::array NumberOptions = {
    TNumberOption{"pace-ms", "MS", "the computer acts this long after the previous action", &TServerSettings::PaceMs, 0, MaxMs},
    TNumberOption{"away-grace-ms", "MS", "an away person's turn waits this long", &TServerSettings::AwayGraceMs, 0, MaxMs},
    TNumberOption{"idle-ms", "MS", "a connection that sends nothing this long is closed", &TServerSettings::IdleMs, 1, MaxMs},
    TNumberOption{"handshake-ms", "MS", "a new connection must be upgraded to WebSocket within this", &TServerSettings::HandshakeMs, 1, MaxMs},
    TNumberOption{"admit-turn-us", "US", "new connections' work admitted per loop turn until the turn has run this long", &TServerSettings::AdmitTurnUs, 1, MaxMs},
    TNumberOption{"ping-interval-ms", "MS", "WebSocket pings to every connection", &TServerSettings::PingIntervalMs, 1, MaxMs},
    TNumberOption{"clock-second-ms", "MS", "length of one second of the turn clock", &TServerSettings::ClockSecondMs, 1, MaxMs},
    TNumberOption{"search-threads", "N", "threads searching for expert computers (at most the cores)", &TServerSettings::SearchThreads, 1, MaxCount},
    TNumberOption{"room-idle-ms", "MS", "a room nobody is connected to goes after this", &TServerSettings::RoomIdleMs, 1, MaxMs},
    TNumberOption{"creates-per-hour", "N", "rooms one address may create per hour", &TServerSettings::CreatesPerHour, 1, MaxCount},
    TNumberOption{"chat-lines", "N", "chat lines per address and name within the chat window", &TServerSettings::ChatLines, 1, MaxCount},
    TNumberOption{"chat-lines-per-addr", "N", "chat lines per address within the chat window", &TServerSettings::ChatLinesPerAddr, 1, MaxCount},
    TNumberOption{"chat-window-ms", "MS", "the chat window", &TServerSettings::ChatWindowMs, 1, MaxMs},
    TNumberOption{"conns-per-addr", "N", "connections from one address", &TServerSettings::ConnsPerAddr, 1, MaxCount},
    TNumberOption{"max-rooms", "N", "rooms on the server", &TServerSettings::MaxRooms, 1, MaxCount},
    TNumberOption{"max-watchers", "N", "watchers per room", &TServerSettings::MaxWatchers, 0, MaxCount},
    TNumberOption{"code-failures", "N", "wrong room codes per address within the code window, then a lock-out", &TServerSettings::CodeFailures, 1, MaxCount},
    TNumberOption{"code-window-ms", "MS", "the code window", &TServerSettings::CodeWindowMs, 1, MaxMs},
    TNumberOption{"lockout-ms", "MS", "the lock-out from joining and watching by code", &TServerSettings::LockoutMs, 1, MaxMs},
    TNumberOption{"entries-per-minute", "N", "rooms one address may enter and leave per minute", &TServerSettings::EntriesPerMinute, 1, MaxCount},
    TNumberOption{"connects-per-minute", "N", "connections one address may open per minute", &TServerSettings::ConnectsPerMinute, 1, MaxCount},
    TNumberOption{"max-addresses", "N", "addresses remembered without a connection", &TServerSettings::MaxAddresses, 1, MaxCount},
    TNumberOption{"request-budget", "N", "request units per connection within the request window", &TServerSettings::RequestBudget, 1, MaxCount},
    TNumberOption{"request-window-ms", "MS", "the request window", &TServerSettings::RequestWindowMs, 1, MaxMs},
};

// Widens whichever member type the variant holds to int64_t, so that the caller can print both
// kinds alike.
int64_t FieldValue(const TServerSettings& s, const TField& field) {
  return std::visit([&](auto member) { return static_cast<int64_t>(s.*member); }, field);
}

// The cast narrows silently for an int32_t member, so the value must have passed its row's range
// check first. s.*member has a reference type, which must be stripped before it can be the target
// of the cast.
void SetField(TServerSettings& s, const TField& field, int64_t value) {
  std::visit([&](auto member) { s.*member = static_cast<std::remove_reference_t<decltype(s.*member)>>(value); },
             field);
}

// Adds one space beyond the width, so text that is too long still stands apart from what follows.
// With width 26, "  --listen HOST:PORT" (20 characters) gets 6 spaces and then 1, and the
// description starts after 27 characters; that is why continuation lines indent by Width + 1.
std::string Padded(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text + ' ';
}

std::string HelpText() {
  // A default-constructed object supplies the defaults printed for the listen address and the
  // table's options, so changing one in the struct changes the help with it.
  const TServerSettings d;
  constexpr size_t Width = 26;
  std::string t = "Usage: " + std::string(ServerProgram) + " [OPTION]...\n"
                  "The vaskel game server: rooms and games for online play over WebSocket\n"
                  "(path /ws); GET /healthz answers with a small JSON status.\n\nOptions:\n";
  t += Padded("  --listen HOST:PORT", Width) + "address to listen on (default " + d.ListenHost + ":" +
       std::to_string(d.ListenPort) + "; port 0: any free port)\n";
  for (const TNumberOption& o : NumberOptions)
    t += Padded("  --" + std::string(o.Name) + " " + std::string(o.Arg), Width) + std::string(o.Help) +
         " (default " + std::to_string(FieldValue(d, o.Field)) + ")\n";
  t += Padded("  --db FILE|URL", Width) +
       "SQLite database that keeps rooms and games across restarts (default\n" + std::string(Width + 1, ' ') +
       "$XDG_STATE_HOME/vaskel-server/rooms.db; :memory: keeps nothing), or a\n" + std::string(Width + 1, ' ') +
       "PostgreSQL database: postgresql://USER@HOST/DB or postgres://...\n";
  t += Padded("  --tls-cert FILE", Width) + "serve TLS only (wss://, https://) with this PEM certificate chain\n";
  t += Padded("  --tls-key FILE", Width) + "the certificate's PEM private key (both or neither)\n";
  t += Padded("  --trusted-proxy ADDR,...", Width) + "proxies whose " + std::string(ProxyClientHeader) +
       " header names the client, whose address the\n" + std::string(Width + 1, ' ') +
       "limits then count (default none)\n";
  t += Padded("  --cluster URL", Width) + "run as one node of several sharing a PostgreSQL --db and this Redis\n" +
       std::string(Width + 1, ' ') + "(redis://HOST:PORT, a password in $" + std::string(RedisPasswordVariable) + "); needs --node\n";
  t += Padded("  --node NAME", Width) + "this node's name among them (letters, digits, - _ .)\n";
  t += Padded("  --seed-base S", Width) + "reproducible room codes, tokens, seeds and computers (default random)\n";
  t += Padded("  -h, --help", Width) + "show this text\n";
  t += Padded("  --version", Width) + "show the version\n";
  t += "\nEvery option takes its value as --option VALUE or --option=VALUE.";
  return t;
}

// Builds a fresh result, so settings applied before the bad argument are dropped with the rest of
// the parse.
TParsedCommandLine Failure(const std::string& why) {
  TParsedCommandLine r;
  r.ExitCode = 2;
  r.Message = std::string(ServerProgram) + ": " + why + "\nTry '" + std::string(ServerProgram) + " --help'.";
  return r;
}

// For --help and --version: only the message is set, and ExitCode keeps the struct's own default
// instead of Failure's 2.
TParsedCommandLine Finished(std::string text) {
  TParsedCommandLine r;
  r.Message = std::move(text);
  return r;
}

// Null when the table has no such name, which TakesValue uses as its test. The pointer leads into
// a constant with static lifetime, so it stays valid.
const TNumberOption* FindNumberOption(std::string_view name) {
  for (const TNumberOption& o : NumberOptions)
    if (o.Name == name) return &o;
  return nullptr;
}

// A list of addresses, each kept in its canonical form so that it compares
// with a peer's; no host names, which would make the trust depend on DNS.
std::string ApplyTrustedProxies(TServerSettings& s, const std::string& value) {
  // Collected apart from the settings, so one bad entry leaves the earlier list as it was.
  std::vector<std::string> proxies;
  for (std::string_view rest = value;;) {
    const size_t comma = rest.find(',');
    const std::optional<std::string> address = CanonicalAddress(rest.substr(0, comma));
    if (!address) return "--trusted-proxy needs IP addresses separated by commas, not '" + value + "'";
    proxies.push_back(*address);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // Replaces the list: when the option is given twice, the last one counts and the two are not
  // joined.
  s.TrustedProxies = std::move(proxies);
  return "";
}

// Applies one option with its value; an empty string when it was fine, else
// why not.
std::string ApplyOption(TServerSettings& s, std::string_view name, const std::string& value) {
  if (name == "listen") {
    if (!ParseListenAddress(value, s.ListenHost, s.ListenPort))
      return "--listen needs HOST:PORT with a port of 0 to 65535, not '" + value + "'";
    return "";
  }
  if (name == "db") {
    if (value.empty()) return "--db needs a file name or a postgresql:// address";
    s.DbPath = value;
    return "";
  }
  if (name == "tls-cert" || name == "tls-key") {
    if (value.empty()) return "--" + std::string(name) + " needs a file name";
    (name == "tls-cert" ? s.TlsCertPath : s.TlsKeyPath) = value;
    return "";
  }
  if (name == "trusted-proxy") return ApplyTrustedProxies(s, value);
  if (name == "cluster") {
    if (!value.starts_with("redis://") && !value.starts_with("unix://"))
      return "--cluster needs the Redis the nodes share, as redis://HOST:PORT";
    s.ClusterUrl = value;
    return "";
  }
  if (name == "node") {
    if (!IsNodeName(value)) return "--node needs a name of letters, digits, '-', '_' and '.' (at most 64)";
    s.NodeName = value;
    return "";
  }
  if (name == "seed-base") {
    uint64_t seed = 0;
    if (!StrToIntStrict(value, seed, DigitsOnly)) return "--seed-base needs a whole number, not '" + value + "'";
    s.SeedBase = seed;
    return "";
  }
  // Not checked for null: the name must have passed TakesValue, and the names it lists outside the
  // table must each have returned above. A new option outside the table therefore needs both a
  // branch here and a place in TakesValue.
  const TNumberOption* o = FindNumberOption(name);
  int64_t n = 0;
  // The bounds are inclusive: 0 is fine for pace-ms, whose Min is 0, but refused for idle-ms,
  // whose Min is 1.
  if (!StrToIntStrict(value, n, DigitsOnly) || n < o->Min || n > o->Max)
    return "--" + std::string(name) + " needs a whole number from " + std::to_string(o->Min) + " to " +
           std::to_string(o->Max) + ", not '" + value + "'";
  SetField(s, o->Field, n);
  return "";
}

// Stops an unknown name before the next argument is consumed as its value and before ApplyOption
// looks it up.
bool TakesValue(std::string_view name) {
  return name == "listen" || name == "db" || name == "tls-cert" || name == "tls-key" || name == "seed-base" ||
         name == "trusted-proxy" || name == "cluster" || name == "node" || FindNumberOption(name) != nullptr;
}

}  // namespace

// The first argument that cannot be used ends the parse, and so does a request for help or the
// version: "--help --bogus" prints the help, "--bogus --help" fails. An option given again
// overwrites its earlier value.
TParsedCommandLine ParseCommandLine(int argc, const char* const* argv) {
  TParsedCommandLine r;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h") return Finished(HelpText());
    if (!arg.starts_with("--")) return Failure("unexpected argument '" + std::string(arg) + "'");
    // Only the first '=' divides name from value, so a database URL may hold more of them. For
    // "--pace-ms=500" eq is 9, the name is the 7 characters from index 2, and the value is "500".
    const size_t eq = arg.find('=');
    const std::string_view name = arg.substr(2, eq == std::string_view::npos ? std::string_view::npos : eq - 2);
    // Kept apart from the value's text because "--db=" gives an empty value, which ApplyOption
    // refuses, while a bare "--db" takes the next argument.
    const bool inlineValue = eq != std::string_view::npos;
    if (name == "help" || name == "version") {
      if (inlineValue) return Failure("--" + std::string(name) + " takes no value");
      return Finished(name == "help" ? HelpText() : std::string(ServerProgram) + " " + GameVersion);
    }
    if (!TakesValue(name)) return Failure("unknown option '--" + std::string(name) + "'");
    std::string value;
    if (inlineValue) {
      value = std::string(arg.substr(eq + 1));
    } else if (i + 1 < argc) {
      // The next argument is taken whatever it looks like, even with leading dashes, and the
      // loop's own ++i then steps past it.
      value = argv[++i];
    } else {
      return Failure("--" + std::string(name) + " needs a value");
    }
    if (const std::string why = ApplyOption(r.Settings, name, value); !why.empty()) return Failure(why);
  }
  // A certificate without its key (or the reverse) is a mistake, not a wish
  // to serve plain TCP.
  if (r.Settings.TlsCertPath.empty() != r.Settings.TlsKeyPath.empty())
    return Failure("--tls-cert and --tls-key go together: give both or neither");
  if (r.Settings.ClusterUrl.empty() != r.Settings.NodeName.empty())
    return Failure("--cluster and --node go together: give both or neither");
  // The nodes share their rooms through the database: each its own file
  // would be as many separate servers that route people to rooms nobody has.
  if (!r.Settings.ClusterUrl.empty() && !NamesPostgres(r.Settings.DbPath))
    return Failure("--cluster needs a PostgreSQL --db (postgresql://...) that every node shares");
  // Tested here because the table's bounds are compile-time constants, while the core count
  // belongs to the machine. It looks at the final value, so a default is held to it as well.
  if (r.Settings.SearchThreads > CoreCount())
    return Failure("--search-threads takes at most the " + std::to_string(CoreCount()) + " cores of this machine");
  // Reached only when the arguments and the rules across them have all passed; the early returns
  // leave Run at the struct's default.
  r.Run = true;
  return r;
}

bool IsNodeName(std::string_view name) {
  // The length counts bytes: 64 pass, 65 do not. Explicit ASCII ranges below keep the answer
  // independent of the locale.
  if (name.empty() || name.size() > 64) return false;
  for (const char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
          c == '.'))
      return false;
  return true;
}

// host and port are written only after the last check, so a refused text leaves the caller's
// values unchanged.
bool ParseListenAddress(const std::string& text, std::string& host, int32_t& port) {
  // The last colon is the one before the port: "[::1]:8080" splits at index 5 into "[::1]" and
  // "8080".
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  std::string_view h = std::string_view(text).substr(0, colon);
  int32_t p = 0;
  if (!StrToIntStrict(std::string_view(text).substr(colon + 1), p, DigitsOnly) || p > 65535) return false;
  // An IPv6 address comes in brackets, since it has colons of its own.
  const bool bracketed = h.size() >= 2 && h.front() == '[' && h.back() == ']';
  if (bracketed) h = h.substr(1, h.size() - 2);
  // Brackets decide the alphabet: hex digits, colons and dots inside them, letters, digits, dots
  // and hyphens without. An unbracketed "::1:80" is refused because its host part "::1" still
  // holds colons. Only the characters are checked, not whether the address is well formed.
  const auto allowed = [bracketed](char c) {
    const bool digit = c >= '0' && c <= '9';
    if (bracketed) return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
    return digit || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
  };
  if (h.empty() || (bracketed && h.find(':') == std::string_view::npos)) return false;
  for (const char c : h)
    if (!allowed(c)) return false;
  // Stored without the brackets, so "[::1]:8080" leaves "::1" as the host.
  host = std::string(h);
  port = p;
  return true;
}
