// Where a Redis server is and how to log in to it, read from a URL:
//   redis://[[user]:password@]HOST[:PORT][/DB]   (HOST may be [v6 address])
//   unix://[[user]:password@]/path/to/redis.sock[?db=N]
// User and password may carry %XX escapes, for the characters ":@/?%" a
// password may hold. An error names the part that is wrong and never shows
// the password, since the message ends up in logs.
#pragma once

#include <cstdint>
#include <string>

struct TRedisUrl {
  // The port Redis listens on unless told otherwise.
  static constexpr int32_t DefaultPort = 6379;
  // Redis' own limit on a database number is its configuration's; this only
  // keeps the number sane.
  static constexpr int32_t MaxDb = 1'000'000;

  bool Unix = false;
  std::string Host;  // TCP: name or address, without brackets
  int32_t Port = DefaultPort;
  std::string Path;  // Unix socket
  std::string User;  // empty: the default user
  std::string Password;  // empty: no AUTH
  int32_t Db = -1;   // -1: no SELECT

  // "HOST:PORT" or the socket's path, for messages.
  std::string Where() const;
};

// False with a sentence in error when the text is not such a URL.
bool ParseRedisUrl(const std::string& text, TRedisUrl& url, std::string& error);

// The URL with this password (escaped as the URL needs) in place of any it
// had, so that a password can come from the environment rather than the
// command line, where every user of the machine could read it.
std::string RedisUrlWithPassword(const std::string& url, const std::string& password);
