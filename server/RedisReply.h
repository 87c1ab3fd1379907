// One reply from Redis, copied out of the client library's own structure so
// that it can cross threads and outlive the connection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct redisReply;

struct TRedisReply {
  enum TKind { rkNil, rkString, rkStatus, rkInteger, rkArray, rkError } Kind = rkNil;
  std::string Text;  // string, status or error text
  int64_t Integer = 0;
  std::vector<TRedisReply> Items;  // array
  bool Ok() const { return Kind != rkError; }

  static TRedisReply Error(std::string text) {
    TRedisReply reply;
    reply.Kind = rkError;
    reply.Text = std::move(text);
    return reply;
  }
  static TRedisReply Copy(const redisReply& reply);
};
