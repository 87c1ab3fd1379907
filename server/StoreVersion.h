// The version of the tables rooms are kept in, whichever database keeps
// them: a server refuses a database of a later one, which it cannot read.
#pragma once

inline constexpr int StoreSchemaVersion = 2;
