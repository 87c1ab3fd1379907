// The invitation a player copies and another pastes into "Join a room" (or
// opens as a link): what is read from each kind of paste, what is refused,
// and that what is written reads back as the same room and server.
#include <gtest/gtest.h>

#include <string>

#include "Invitation.h"

namespace {

constexpr const char* Refused = "-";  // Server of a case that must be refused

TEST(Invitation, PastesReadAsARoomAndAServerOrAreRefused) {
  const std::string longPaste = "vaskel://example.org:8765/ABCDEF " + std::string(MaxInvitationChars, 'x');
  const struct {
    std::string Text;
    std::string Server;  // "" for the code alone, Refused for a refusal
    std::string Code;
  } cases[] = {
      {"abcd", "", "ABCD"},
      {"qwerty", "", "QWERTY"},
      {"  \n\tqwerty \r\n", "", "QWERTY"},
      {"vaskel: join room ABCD on server 127.0.0.1:8765", "127.0.0.1:8765", "ABCD"},
      {"vaskel: join room ABCDEF on server wss://games.example.org.", "wss://games.example.org", "ABCDEF"},
      {"Vaskel: Join Room abcdef", "", "ABCDEF"},
      {"vaskel: join room ABCDEF on server example.org:8765 \xE2\x80\x94 vaskel://example.org:8765/ABCDEF",
       "example.org:8765", "ABCDEF"},
      {"vaskel://example.org:8765/ABCDEF", "example.org:8765", "ABCDEF"},
      {"VASKEL://Example.org:9000/abcdef/", "Example.org:9000", "ABCDEF"},
      {"vaskel://example.org:8443/ABCDEF?tls=1", "wss://example.org:8443", "ABCDEF"},
      {"vaskel://example.org:8443/ABCDEF?v=2&tls=1", "wss://example.org:8443", "ABCDEF"},
      {"\n  Come and play!\n vaskel://10.0.0.5:8765/ABCDEF\n\n", "10.0.0.5:8765", "ABCDEF"},
      // Junk, and links or sentences that cannot be used.
      {"hello there", Refused, ""},
      {"ABC DEF", Refused, ""},
      {"AB!CD", Refused, ""},
      {"https://example.org/ABCDEF", Refused, ""},
      {"vaskel://example.org:0/ABCDEF", Refused, ""},
      {"vaskel://example.org:70000/ABCDEF", Refused, ""},
      {"vaskel://example.org:port/ABCDEF", Refused, ""},
      {"vaskel://example.org:8765", Refused, ""},
      {"vaskel://example.org:8765/", Refused, ""},
      {"vaskel:///ABCDEF", Refused, ""},
      {"vaskel://exa mple.org:8765/ABCDEF", Refused, ""},
      {"vaskel: join room ABC!DEF on server example.org", Refused, ""},
      {"vaskel: join room ABCDEF on server example.org:99999", Refused, ""},
      {longPaste, Refused, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text.substr(0, 80));
    const TInvitation inv = ReadInvitation(c.Text);
    EXPECT_FALSE(inv.Empty);
    if (c.Server == Refused) {
      EXPECT_FALSE(inv.Ok);
      EXPECT_FALSE(inv.Problem.empty()) << "a refusal says why";
      EXPECT_EQ(inv.Problem.find("does not understand"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(inv.Ok) << inv.Problem;
    EXPECT_EQ(inv.Server, c.Server);
    EXPECT_EQ(inv.Code, c.Code);
  }
  EXPECT_TRUE(ReadInvitation(" \r\n\t ").Empty);
}

TEST(Invitation, WhatIsWrittenReadsBackAsTheSameRoomAndServer) {
  const struct {
    std::string Server;  // as the user typed it
    std::string Text;    // the invitation written for room QWERTY
  } cases[] = {
      {"127.0.0.1:8765",
       "vaskel: join room QWERTY on server 127.0.0.1:8765 \xE2\x80\x94 vaskel://127.0.0.1:8765/QWERTY"},
      {"example.org", "vaskel: join room QWERTY on server example.org \xE2\x80\x94 vaskel://example.org:8765/QWERTY"},
      {"wss://example.org",
       "vaskel: join room QWERTY on server wss://example.org \xE2\x80\x94 vaskel://example.org:443/QWERTY?tls=1"},
      {"https://example.org:9443/ws",
       "vaskel: join room QWERTY on server https://example.org:9443/ws \xE2\x80\x94 "
       "vaskel://example.org:9443/QWERTY?tls=1"},
      {"example.org:0", "vaskel: join room QWERTY on server example.org:0"},  // no link to a bad address
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Server);
    const std::string text = InvitationText(c.Server, "QWERTY");
    EXPECT_EQ(text, c.Text);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    const TServerAddress typed = ParseServerAddress(c.Server);
    if (!typed.Ok) continue;
    for (const std::string& paste : {text, InvitationLink(typed, "QWERTY")}) {
      const TInvitation inv = ReadInvitation(paste);
      ASSERT_TRUE(inv.Ok) << paste;
      EXPECT_EQ(inv.Code, "QWERTY");
      const TServerAddress read = ParseServerAddress(inv.Server);
      EXPECT_EQ(read.Host, typed.Host);
      EXPECT_EQ(read.Port, typed.Port);
      EXPECT_EQ(read.Secure, typed.Secure);
    }
  }
}

}  // namespace
