// The tables rooms are kept in, and how a database written by an earlier
// server is brought up to them.
//
// A room's moves are rows of one journal, in the order they were played by
// every room together, each tagged with the log (one game of one room) it
// belongs to; a room's row names its log. A commit adds its rooms' moves at
// the journal's end, so that a commit of a hundred rooms' moves writes a few
// pages rather than a page per room. Rows of logs no room names any more
// (games over, rooms gone) are swept away a slice at a time.
#pragma once

#include <sqlite3.h>

#include <string>

#include "StoreVersion.h"

// Creates the tables a new database lacks, or brings one of an earlier
// version up to them, in one transaction. version: what the file says it
// is. False with SQLite's word in error.
bool BringSchemaUpToDate(sqlite3* db, int version, std::string& error);
