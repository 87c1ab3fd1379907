// The invitation to a room that one player copies and another pastes: a
// sentence a person can read, with a link a desktop can open. Both ways
// live here, as pure functions, so that what is written is what is read.
#pragma once

#include <cstddef>
#include <string>

#include "DravNet.h"

// The link's scheme, which the desktop entry registers the program for.
inline constexpr const char* InvitationScheme = "vaskel://";
// A paste longer than this is not an invitation (nor anything else we read).
inline constexpr size_t MaxInvitationChars = 1000;

// The link to a room on a server: vaskel://HOST:PORT/CODE, with "?tls=1"
// after the code when the server speaks TLS (wss://).
std::string InvitationLink(const TServerAddress& server, const std::string& code);

// "vaskel: join room CODE on server SERVER", the server as the user typed
// it, followed by " — " and the link when that server address can be read.
std::string InvitationText(const std::string& server, const std::string& code);

struct TInvitation {
  // Nothing but blanks was given: not a refusal, nothing to do.
  bool Empty = false;
  bool Ok = false;
  // The server as the settings keep it ("host:port", "wss://host:port"),
  // empty when only a code was given (the current server stays).
  std::string Server;
  std::string Code;  // in capitals
  std::string Problem;  // when not Ok: a sentence for the user
};

// Reads a room code alone, an invitation sentence (with or without its
// link) or a link alone, with any blanks and line breaks around it.
TInvitation ReadInvitation(const std::string& text);
