// The tables rooms are kept in on PostgreSQL: those of the SQLite store
// (rooms, seats, one journal of every room's moves tagged by log), with the
// journal's rows numbered by an identity column rather than a rowid, each
// room's owner (the server that writes it, where several share the
// database; NULL where one server has it all), a sequence that hands out
// blocks of log names, so that servers sharing the database never name two
// logs alike, and the version the tables are at.
#pragma once

#include <cstdint>
#include <string>

#include "PgLink.h"

// Log names are handed out this many at a time (a database made so keeps
// its step: the store reads it from the sequence).
inline constexpr int64_t PgLogBlock = 65536;

// Makes the tables of an empty database, or checks that those there are not
// of a later version; in one transaction, servers starting together taking
// turns. False with a sentence.
bool PreparePgSchema(TPgLink& link, std::string& error);
