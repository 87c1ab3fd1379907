#include "PgLink.h"

#include <poll.h>

#include <cstdio>

namespace {

// What the conninfo names, for sentences: never the rest of it.
std::string PlaceOf(const std::string& conninfo) {
  std::string db, host;
  if (PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), nullptr)) {
    for (PQconninfoOption* o = options; o->keyword; ++o) {
      const std::string_view key = o->keyword;
      if (o->val && key == "dbname") db = o->val;
      if (o->val && key == "host") host = o->val;
    }
    PQconninfoFree(options);
  }
  return "the PostgreSQL database " + (db.empty() ? std::string("of the user's name") : db) + " on " +
         (host.empty() ? std::string("the local socket") : host);
}

bool Succeeded(const PGresult* r) {
  const ExecStatusType s = PQresultStatus(r);
  return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

}  // namespace

bool TPgLink::Open(const std::string& conninfo, std::string& error) {
  Close();
  ConnInfo = conninfo;
  Place = PlaceOf(conninfo);
  return Connect(error);
}

void TPgLink::Close() {
  if (Conn) PQfinish(Conn);
  Conn = nullptr;
}

std::string TPgLink::Said() const {
  std::string text = Conn ? PQerrorMessage(Conn) : "no connection";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

bool TPgLink::Connect(std::string& error) {
  Close();
  Conn = PQconnectdb(ConnInfo.c_str());
  if (PQstatus(Conn) != CONNECTION_OK) {
    error = "cannot reach " + Place + ": " + Said();
    Close();
    return false;
  }
  // Its notices (a table that is there already) are no news to the log.
  PQsetNoticeProcessor(Conn, [](void*, const char*) {}, nullptr);
  // Nonblocking writes: a pipeline's statements may outgrow the socket's
  // buffer while the server's answers fill the other way.
  PQsetnonblocking(Conn, 1);
  return PrepareAll(error);
}

bool TPgLink::Prepare(std::vector<TPgStatement> statements, std::string& error) {
  Statements = std::move(statements);
  return PrepareAll(error);
}

bool TPgLink::PrepareAll(std::string& error) {
  for (const TPgStatement& s : Statements) {
    const TPgResult r(PQprepare(Conn, s.Name, s.Sql.c_str(), 0, nullptr));
    if (!Succeeded(r.get())) {
      error = "cannot prepare " + Place + ": " + Said();
      return false;
    }
  }
  return true;
}

bool TPgLink::Run(const std::vector<TPgCall>& calls, std::vector<TPgResult>& results, std::string& error) {
  results.clear();
  if ((!Conn || PQstatus(Conn) != CONNECTION_OK) && !Connect(error)) return false;
  bool sent = PQenterPipelineMode(Conn) == 1;
  for (size_t i = 0; sent && i < calls.size(); ++i) sent = Send(calls[i]);
  sent = sent && PQpipelineSync(Conn) == 1 && Flush();
  bool ok = sent && Collect(calls.size(), results, error);
  if (!sent) error = Said();
  // Answers left unread would be taken for the next pipeline's: such a
  // connection, or one that is not sound, is made anew at the next Run.
  if (PQexitPipelineMode(Conn) != 1 || PQstatus(Conn) != CONNECTION_OK) {
    Close();
    return false;
  }
  if (!ok && PQtransactionStatus(Conn) != PQTRANS_IDLE) RollBack();
  return ok;
}

bool TPgLink::Send(const TPgCall& call) {
  std::vector<const char*> values;
  for (const auto& p : call.Params) values.push_back(p ? p->c_str() : nullptr);
  const int n = static_cast<int>(values.size());
  if (!call.Prepared.empty())
    return PQsendQueryPrepared(Conn, call.Prepared.c_str(), n, values.data(), nullptr, nullptr, 0) == 1;
  return PQsendQueryParams(Conn, call.Sql.c_str(), n, nullptr, values.data(), nullptr, nullptr, 0) == 1;
}

// Sends what libpq holds, reading the server's answers meanwhile so that
// neither side waits for the other.
bool TPgLink::Flush() {
  for (;;) {
    const int left = PQflush(Conn);
    if (left <= 0) return left == 0;
    pollfd p{PQsocket(Conn), POLLIN | POLLOUT, 0};
    if (poll(&p, 1, -1) < 0) continue;
    if ((p.revents & POLLIN) && PQconsumeInput(Conn) != 1) return false;
  }
}

// Each call's result, then the pipeline's end; a call after a failed one is
// not run, and reads as failed.
bool TPgLink::Collect(size_t calls, std::vector<TPgResult>& results, std::string& error) {
  bool ok = true;
  for (size_t i = 0; i < calls; ++i) {
    TPgResult r(PQgetResult(Conn));
    if (!r) return (error = Said(), false);
    if (ok && !Succeeded(r.get())) {
      ok = false;
      error = PQresultErrorMessage(r.get());
      while (!error.empty() && error.back() == '\n') error.pop_back();
    }
    results.push_back(std::move(r));
    while (PGresult* extra = PQgetResult(Conn)) PQclear(extra);  // the call's end
  }
  const TPgResult end(PQgetResult(Conn));
  if (!end || PQresultStatus(end.get()) != PGRES_PIPELINE_SYNC) return (error = Said(), false);
  return ok;
}

void TPgLink::RollBack() {
  if (PQsendQueryParams(Conn, "ROLLBACK", 0, nullptr, nullptr, nullptr, nullptr, 0) != 1 || !Flush()) return;
  while (PGresult* r = PQgetResult(Conn)) PQclear(r);
}

void TPgArray::Comma() {
  if (Body.size() > 1) Body += ',';
}

void TPgArray::Add(int64_t value) {
  Comma();
  Body += std::to_string(value);
}

void TPgArray::Add(std::string_view text) {
  Comma();
  Body += '"';
  for (const char c : text) {
    if (c == '"' || c == '\\') Body += '\\';
    Body += c;
  }
  Body += '"';
}

std::string HexOf(const uint8_t* bytes, size_t n) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    text += Digits[bytes[i] >> 4];
    text += Digits[bytes[i] & 15];
  }
  return text;
}

bool BytesOfHex(std::string_view text, uint8_t* bytes, size_t n) {
  if (text.size() != 2 * n) return false;
  const auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < n; ++i) {
    const int hi = digit(text[2 * i]), lo = digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}
