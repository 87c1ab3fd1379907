/*
 * Deep-copies a hiredis reply, nested arrays included, so that the caller can free the original at
 * once.
 */
#include "RedisReply.h"

#include <hiredis/hiredis.h>

TRedisReply TRedisReply::Copy(const redisReply& reply) {
  TRedisReply copy;
  switch (reply.type) {
    case REDIS_REPLY_STRING: copy.Kind = rkString; break;
    case REDIS_REPLY_STATUS: copy.Kind = rkStatus; break;
    case REDIS_REPLY_ERROR: copy.Kind = rkError; break;
    case REDIS_REPLY_INTEGER: copy.Kind = rkInteger; break;
    case REDIS_REPLY_ARRAY: copy.Kind = rkArray; break;
    // Types without a case here become rkNil.
    default: copy.Kind = rkNil; break;
  }
  // Copied by length, since a Redis string may contain NUL bytes.
  if (reply.str) copy.Text.assign(reply.str, reply.len);
  copy.Integer = reply.integer;
  copy.Items.reserve(reply.elements);
  for (size_t i = 0; i < reply.elements; ++i) copy.Items.push_back(Copy(*reply.element[i]));
  return copy;
}
