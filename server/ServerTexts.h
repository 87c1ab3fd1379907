// The sentences the server refuses requests with, after "err": the client
// shows them to its user as they are, and tools that talk to the server tell
// its refusals apart by them.
#pragma once

#include <string>
#include <string_view>

inline const std::string ErrHelloFirst = "Say hello first.";
inline const std::string ErrUnknown = "The server does not understand that.";
inline const std::string ErrInRoom = "You are already in a room.";
inline const std::string ErrNoRoomYet = "You are not in a room.";
inline const std::string ErrTooManyCreates = "You are making rooms too fast. Please try again later.";
inline const std::string ErrFull = "The server is full. Please try again later.";
inline const std::string ErrNoSuchRoom = "There is no room with that code.";
inline const std::string ErrSeatGone = "Your seat in that room is no longer there.";
inline const std::string ErrNoFreeSeat = "That room has no free seat.";
inline const std::string ErrTooManyWatchers = "That room has too many watchers.";
inline const std::string ErrWatcher = "Watchers cannot do that.";
inline const std::string ErrNotHost = "Only the host can do that.";
inline const std::string ErrNotInLobby = "That can only be done before the game starts.";
inline const std::string ErrSeatTaken = "That seat is not free.";
inline const std::string ErrBadSettings = "Those room settings are not possible.";
inline const std::string ErrNoRoomForAll = "There are not enough seats for everybody with fewer players.";
inline const std::string ErrNoRematch = "A new game can only follow a finished one.";
inline const std::string ErrChatTooFast = "You are sending messages too fast.";
inline const std::string ErrTooManyConns = "Too many connections from your address.";
inline const std::string ErrTooManyEntries = "You are entering and leaving rooms too fast. Please wait a moment.";
inline const std::string ErrTooManyRequests = "You are sending requests too fast.";
// A locked-out address's answer to a room code starts so; how long the
// lock-out still runs follows.
inline constexpr std::string_view ErrLockedOutStart = "Too many wrong room codes from your address. ";
