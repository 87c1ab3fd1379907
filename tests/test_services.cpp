// The services a test of several server nodes starts for itself: a private
// PostgreSQL cluster reachable only through its socket, and a redis-server
// likewise, each answering and each gone with its fixture.
#include <gtest/gtest.h>

#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ServiceProcess.h"

namespace {

// One query's first value, or "ERROR: ..." when it fails.
std::string Ask(PGconn* db, const std::string& sql) {
  // PQexec returns just the last statement's result when the string holds several, so "BEGIN;
  // INSERT ...; ROLLBACK" is judged by its ROLLBACK.
  PGresult* r = PQexec(db, sql.c_str());
  std::string value;
  const ExecStatusType status = PQresultStatus(r);
  // A command without rows, a query that finds none and a NULL all come back as "". The value is
  // copied here because PQgetvalue points into the result that PQclear frees.
  if (status == PGRES_TUPLES_OK && PQntuples(r) > 0) value = PQgetvalue(r, 0, 0);
  else if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) value = std::string("ERROR: ") + PQerrorMessage(db);
  PQclear(r);
  return value;
}

// One Redis command in its inline form over a connected socket, and the
// first line of the answer.
std::string Converse(int fd, bool connected, const std::string& command) {
  // Takes over fd and closes it whether or not the connection was made. A failed connect, a short
  // write and an end of stream all give "", which a caller can tell from a real reply since those
  // start with a type character.
  std::string answer;
  if (connected) {
    const std::string line = command + "\r\n";
    if (write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
      char buffer[256];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) answer.assign(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  // Without a line end, find gives npos and the whole answer is kept. A bulk reply such as
  // "$6\r\nnode-a\r\n" is cut to "$6".
  return answer.substr(0, answer.find("\r\n"));
}

std::string RedisSays(const std::string& socketPath, const std::string& command) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  // copy adds no terminator; the zeroed struct and the one byte held back supply it.
  socketPath.copy(to.sun_path, sizeof to.sun_path - 1);
  return Converse(fd, connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0, command);
}

std::string RedisOnPortSays(int port, const std::string& command) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(port));
  return Converse(fd, connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0, command);
}

TEST(Services, APrivatePostgreSqlClusterAnswersOnItsSocketOnly) {
  // Declared outside the block so that the folder can still be checked after the cluster's
  // destructor has run.
  std::string socketDir;
  {
    svctest::TPgCluster pg;
    ASSERT_TRUE(pg.Ready()) << pg.WhyNot();
    PGconn* db = PQconnectdb(pg.ConnInfo().c_str());
    ASSERT_EQ(PQstatus(db), CONNECTION_OK) << PQerrorMessage(db);
    EXPECT_EQ(Ask(db, "SHOW listen_addresses"), "") << "no TCP port";
    EXPECT_EQ(Ask(db, "CREATE TABLE t (n integer)"), "");
    EXPECT_EQ(Ask(db, "BEGIN; INSERT INTO t VALUES (1); ROLLBACK"), "");
    EXPECT_EQ(Ask(db, "INSERT INTO t VALUES (2)"), "");
    EXPECT_EQ(Ask(db, "SELECT string_agg(n::text, ',') FROM t"), "2") << "a rolled back row is not kept";
    // For a socket connection PQhost gives the socket's directory. The text belongs to the
    // connection, so it is copied before PQfinish.
    socketDir = PQhost(db);
    PQfinish(db);
  }
  EXPECT_FALSE(std::filesystem::exists(socketDir)) << "stopped and removed";
}

TEST(Services, APrivateRedisGivesALeaseToOneClaimerOnly) {
  std::string socketPath;
  {
    svctest::TRedisServer redis;
    ASSERT_TRUE(redis.Ready()) << redis.WhyNot();
    socketPath = redis.Socket();
    EXPECT_EQ(RedisSays(socketPath, "PING"), "+PONG");
    EXPECT_EQ(RedisSays(socketPath, "SET room:ABCD node-a NX PX 5000"), "+OK");
    // NX sets a key only if it is absent, and node-a's lease lasts 5000 ms, so this claim gets the
    // null reply "$-1".
    EXPECT_EQ(RedisSays(socketPath, "SET room:ABCD node-b NX PX 5000"), "$-1") << "held by node-a";
    EXPECT_EQ(RedisSays(socketPath, "GET room:ABCD"), "$6");
  }
  EXPECT_FALSE(std::filesystem::exists(socketPath)) << "stopped and removed";
}

// Several server nodes reach it as redis://127.0.0.1:PORT.
TEST(Services, APrivateRedisAskedForAPortAnswersThereOnLoopback) {
  int port = 0;
  {
    svctest::TRedisServer redis(svctest::FreeLoopbackPort());
    ASSERT_TRUE(redis.Ready()) << redis.WhyNot();
    port = redis.Port();
    ASSERT_GT(port, 0);
    EXPECT_EQ(RedisOnPortSays(port, "PING"), "+PONG");
    EXPECT_EQ(RedisSays(redis.Socket(), "PING"), "+PONG") << "its socket as well";
  }
  // With the server gone the connect is refused and Converse returns "".
  EXPECT_EQ(RedisOnPortSays(port, "PING"), "") << "stopped";
}

}  // namespace
