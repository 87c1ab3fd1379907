// One connection to PostgreSQL, used by one thread at a time: opened from a
// conninfo that may hold a password (only the host and the database are
// ever said), its statements prepared once per connection and again after
// the connection was lost and made anew. Statements go out together in a
// pipeline, so that a commit of many rooms costs one round trip, not one a
// statement.
#pragma once

#include <libpq-fe.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TPgResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using TPgResult = std::unique_ptr<PGresult, TPgResultFree>;

// A statement of a pipeline: a prepared one by its name, or else SQL text;
// a parameter without a value is NULL.
struct TPgCall {
  std::string Prepared;
  std::string Sql;
  std::vector<std::optional<std::string>> Params;
};

struct TPgStatement {
  const char* Name;
  std::string Sql;
};

class TPgLink {
public:
  TPgLink() = default;
  ~TPgLink() { Close(); }
  TPgLink(const TPgLink&) = delete;
  TPgLink& operator=(const TPgLink&) = delete;

  // False with a sentence naming the database (never the password).
  bool Open(const std::string& conninfo, std::string& error);
  void Close();
  // The statements every connection prepares from now on, this one at once.
  bool Prepare(std::vector<TPgStatement> statements, std::string& error);
  // "the PostgreSQL database D on H", for sentences and the log.
  const std::string& Where() const { return Place; }

  // The calls in one pipeline, each one's result in results; false when any
  // failed (then a transaction they began is rolled back) or the connection
  // is lost; a lost connection is made anew at the next Run.
  bool Run(const std::vector<TPgCall>& calls, std::vector<TPgResult>& results, std::string& error);

private:
  bool Connect(std::string& error);
  bool PrepareAll(std::string& error);
  bool Send(const TPgCall& call);
  bool Flush();
  bool Collect(size_t calls, std::vector<TPgResult>& results, std::string& error);
  void RollBack();
  std::string Said() const;

  std::string ConnInfo;
  std::string Place;
  PGconn* Conn = nullptr;
  std::vector<TPgStatement> Statements;
};

// PostgreSQL's text form of an array, built a value at a time.
class TPgArray {
public:
  void Add(int64_t value);
  void Add(std::string_view text);
  std::string Text() const { return Body + "}"; }
  bool Empty() const { return Body.size() == 1; }

private:
  void Comma();
  std::string Body = "{";
};

std::string HexOf(const uint8_t* bytes, size_t n);
// False when text is not 2n hex digits.
bool BytesOfHex(std::string_view text, uint8_t* bytes, size_t n);
