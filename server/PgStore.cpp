/*
 * Keeps rooms in PostgreSQL, where several servers may share the tables and each writes only the
 * rooms whose owner is its own name. Commits pass through Writer, which hands batches to Write;
 * that turns a batch into arrays and sends it as one pipelined transaction, then reports the rooms
 * other servers hold. Claims and requests for log names are jobs for Writer.Run: the job talks to
 * the database, and the function it returns updates Writer.Tracker and calls back. Open must
 * succeed first, since it makes the tables, prepares the statements and reserves the first log
 * names.
 */
#include "PgStore.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

#include "PgSchema.h"

namespace {

// A room's row as TRoomRowValues holds it, then the time of its save.
constexpr std::array<const char*, std::tuple_size_v<TRoomRowValues>> RowColumns = {
    "ord", "players", "teams", "opts", "skill", "secs", "public", "state", "host", "seed", "computer", "log"};

// Read back in this order by RoomOf.
constexpr const char* RoomColumns =
    "code, ord, players, teams, opts, skill, secs, public, state, host, seed, computer, updated_at, log";

// Rooms a commit may not write ($2 is this server's name, NULL for the only
// server): another's, or without a row (false in the second column). Every
// row of the commit is locked, in one order, so that two servers' commits
// and claims come one after the other.
const char* const LockSql =
    "WITH held AS MATERIALIZED (SELECT code, owner FROM rooms WHERE code = ANY($1::text[]) ORDER BY code FOR UPDATE) "
    "SELECT c, held.code IS NOT NULL FROM unnest($1::text[]) AS c LEFT JOIN held ON held.code = c "
    "WHERE held.code IS NULL OR held.owner IS DISTINCT FROM $2::text";

// The seats go by the codes the first DELETE returned, so a room held by another server keeps both
// its row and its seats. The journal is not touched here: the moves of a removed room have no room
// with their log any more, which is what the sweep looks for.
const char* const RemoveSql =
    "WITH gone AS (DELETE FROM rooms WHERE code = ANY($1::text[]) AND owner IS NOT DISTINCT FROM $2::text "
    "RETURNING code) DELETE FROM seats WHERE code IN (SELECT code FROM gone)";

// IS NOT DISTINCT FROM lets a NULL owner match a NULL parameter; a plain = would match nothing for
// the only server.
const char* const ClearSeatsSql =
    "DELETE FROM seats USING rooms WHERE seats.code = ANY($1::text[]) AND rooms.code = seats.code "
    "AND rooms.owner IS NOT DISTINCT FROM $2::text";

// The arrays are read side by side, so the n-th entries of all four make one seat. The join drops
// seats of rooms this server does not own, and of rooms without a row, without raising an error.
const char* const AddSeatsSql =
    "INSERT INTO seats (code, seat, name, token_sha256) "
    "SELECT s.code, s.seat, s.name, decode(s.token, 'hex') "
    "FROM unnest($1::text[], $2::int[], $3::text[], $4::text[]) AS s(code, seat, name, token) "
    "JOIN rooms ON rooms.code = s.code AND rooms.owner IS NOT DISTINCT FROM $5::text";

// The journal's rows in the order given, each room's in its order; the
// highest id written comes back.
const char* const AddMovesSql =
    "WITH w AS (INSERT INTO journal (log, seq, seat, wire, checksum) "
    "SELECT m.log, m.seq, m.seat, m.wire, m.checksum "
    "FROM unnest($1::text[], $2::bigint[], $3::int[], $4::int[], $5::text[], $6::int[]) "
    "WITH ORDINALITY AS m(code, log, seq, seat, wire, checksum, n) "
    "JOIN rooms ON rooms.code = m.code AND rooms.owner IS NOT DISTINCT FROM $7::text ORDER BY m.n RETURNING id) "
    "SELECT coalesce(max(id), 0) FROM w";

// The range is half open: 100 and 200 cover ids 100 to 199, and the next sweep can start at 200.
const char* const SweepSql =
    "DELETE FROM journal WHERE id >= $1 AND id < $2 AND NOT EXISTS (SELECT 1 FROM rooms WHERE rooms.log = "
    "journal.log)";

// The row is locked by the update until the claim commits.
const std::string ClaimRoomSql =
    std::string("UPDATE rooms SET owner = $2::text WHERE code = $1 RETURNING ") + RoomColumns;
// Runs after the claim's update has the room's row lock. Under PostgreSQL's default isolation each
// statement sees what was committed before it began, so a commit the update had to wait for is
// included in these seats and in the moves.
const char* const ClaimSeatsSql = "SELECT seat, name, encode(token_sha256, 'hex') FROM seats WHERE code = $1";
const char* const ClaimMovesSql =
    "SELECT j.seq, j.seat, j.wire, j.checksum FROM journal j JOIN rooms r ON r.log = j.log WHERE r.code = $1 "
    "ORDER BY j.seq";

// Every room's row written in one statement; the rooms it could not write
// (another server's) come back.
std::string UpsertSql() {
  // The three lists grow together, because r.* is matched to the columns by position. The codes
  // are $1, the twelve of RowColumns $2 to $13, updated_at $14 and the owner $15. The owner is
  // absent from set, so an existing row keeps its own. Values travel as bigint and are narrowed on
  // insertion, where one too large for an INTEGER column fails the statement.
  std::string columns = "code", arrays = "$1::text[]", set;
  int n = 1;
  const auto add = [&](const char* column) {
    columns += std::string(", ") + column;
    arrays += ", $" + std::to_string(++n) + "::bigint[]";
    set += std::string(set.empty() ? "" : ", ") + column + " = EXCLUDED." + column;
  };
  for (const char* column : RowColumns) add(column);
  add("updated_at");
  return "WITH w AS (INSERT INTO rooms (" + columns + ", owner) SELECT r.*, $" + std::to_string(n + 1) +
         "::text FROM unnest(" + arrays + ") AS r ON CONFLICT (code) DO UPDATE SET " + set +
         " WHERE rooms.owner IS NOT DISTINCT FROM EXCLUDED.owner RETURNING code) "
         "SELECT c FROM unnest($1::text[]) AS c WHERE c NOT IN (SELECT code FROM w)";
}

// The names are those Write and ReadClaim pass to Prepared; a statement renamed here must be
// renamed there.
std::vector<TPgStatement> Statements() {
  return {{"lock", LockSql},           {"remove", RemoveSql},        {"clear_seats", ClearSeatsSql},
          {"add_seats", AddSeatsSql},  {"add_moves", AddMovesSql},   {"sweep", SweepSql},
          {"upsert", UpsertSql()},     {"claim_room", ClaimRoomSql}, {"claim_seats", ClaimSeatsSql},
          {"claim_moves", ClaimMovesSql}};
}

TPgCall Sql(std::string text) { return TPgCall{{}, std::move(text), {}}; }

TPgCall Prepared(const char* name, std::vector<std::optional<std::string>> params) {
  return TPgCall{name, {}, std::move(params)};
}

// libpq gives an empty string for NULL, which reads as 0 here.
int64_t Int(const PGresult* r, int row, int column) { return std::strtoll(PQgetvalue(r, row, column), nullptr, 10); }
int32_t Int32(const PGresult* r, int row, int column) { return static_cast<int32_t>(Int(r, row, column)); }
std::string Text(const PGresult* r, int row, int column) { return PQgetvalue(r, row, column); }

// A row read with RoomColumns; its log in log.
TStoredRoom RoomOf(const PGresult* r, int row, int64_t& log) {
  // Fills only what the row holds; seats and moves are added by SeatOf and AddMove. The column
  // numbers are positions in RoomColumns, so a column put in the middle there shifts those after
  // it here.
  TStoredRoom room;
  room.Code = Text(r, row, 0);
  room.Order = static_cast<uint64_t>(Int(r, row, 1));
  room.Settings = TRoomSettings{Int32(r, row, 2), Int32(r, row, 3), Int32(r, row, 4),
                                Int32(r, row, 5), Int32(r, row, 6), Int(r, row, 7) != 0};
  room.State = static_cast<TRoomState>(Int32(r, row, 8));
  room.Host = Int32(r, row, 9);
  room.Seed = Int32(r, row, 10);
  room.Computer = Int(r, row, 11);
  room.UpdatedAt = Int(r, row, 12);
  log = Int(r, row, 13);
  return room;
}

// A seat's seat, name and token hash from column at on.
void SeatOf(const PGresult* r, int row, int at, TStoredRoom& room) {
  const int32_t seat = Int32(r, row, at);
  // A seat number outside the array is skipped rather than used as an index.
  if (seat < 0 || seat >= SeatCount) return;
  TSeat& s = room.Seats[static_cast<size_t>(seat)];
  s.Person = true;
  s.Name = Text(r, row, at + 1);
  BytesOfHex(PQgetvalue(r, row, at + 2), s.TokenHash.data(), s.TokenHash.size());
}

// A move's seq, seat, wire and checksum from column at on. A gap in the
// numbering is a log that does not replay: the room's replay check refuses
// it.
void AddMove(const PGresult* r, int row, int at, std::vector<TLoggedMove>& log) {
  // Rows must arrive in the order of seq. With 0, 1, 3 the third finds two moves in the log and
  // becomes a marker with seat -1; a following 4 then finds three and becomes one too, so nothing
  // after a gap passes for a valid move.
  if (Int(r, row, at) != static_cast<int64_t>(log.size())) {
    log.push_back({-1, "", 0});
    return;
  }
  log.push_back({Int32(r, row, at + 1), Text(r, row, at + 2), Int32(r, row, at + 3)});
}

// What a commit's statements carry: each value of a kind in one array.
struct TBatchArrays {
  // All goes to the lock statement and so names every room of the batch, even one with only moves
  // to write.
  TPgArray All, Gone;
  // One entry for each room with WriteRow, at the same position in RowCodes, RowAt and every array
  // of Row.
  TPgArray RowCodes, RowAt;
  std::array<TPgArray, std::tuple_size_v<TRoomRowValues>> Row;
  // SeatRooms has a room once, SeatCodes once for each seat written. A room whose last seat was
  // vacated is thus in SeatRooms alone: its seats are cleared and none added.
  TPgArray SeatRooms, SeatCodes, SeatIndex, SeatNames, SeatTokens;
  TPgArray MoveCodes, MoveLogs, MoveSeqs, MoveSeats, MoveWires, MoveChecksums;

  explicit TBatchArrays(const TStoreBatch& batch) {
    for (const std::string& code : batch.Gone) All.Add(code), Gone.Add(code);
    for (const TRoomWrite& room : batch.Rooms) Add(room);
  }

  void Add(const TRoomWrite& room) {
    All.Add(room.Code);
    if (room.WriteRow) {
      RowCodes.Add(room.Code);
      // Row[i] becomes the column RowColumns[i], so the values of TRoomRowValues must keep that
      // order.
      for (size_t i = 0; i < room.Row.size(); ++i) Row[i].Add(room.Row[i]);
      RowAt.Add(room.RowAt);
    }
    // Seats are inserted plainly, so one already stored would break the primary key and fail the
    // whole commit unless its room is cleared first.
    if (room.WriteSeats) SeatRooms.Add(room.Code);
    for (const auto& [index, seat] : room.Seats) {
      SeatCodes.Add(room.Code);
      SeatIndex.Add(index);
      SeatNames.Add(seat.Name);
      SeatTokens.Add(HexOf(seat.TokenHash.data(), seat.TokenHash.size()));
    }
    for (size_t i = 0; i < room.Moves.size(); ++i) {
      const TLoggedMove& mv = room.Moves[i];
      MoveCodes.Add(room.Code);
      MoveLogs.Add(room.Log);
      // With FirstMove 40, three moves get 40, 41 and 42; AddMove checks this numbering when the
      // log is read back.
      MoveSeqs.Add(room.FirstMove + static_cast<int64_t>(i));
      MoveSeats.Add(mv.Seat);
      MoveWires.Add(mv.Wire);
      MoveChecksums.Add(mv.Checksum);
    }
  }
};

}  // namespace

TPgStore::TPgStore(TSweepTuning sweep)
    : Writer(sweep, [this](const TStoreBatch& batch) { return Write(batch); }) {}

TPgStore::~TPgStore() { Close(); }

// The only server goes by NULL, not by an empty name, which the owner tests would take for a
// different owner.
std::optional<std::string> TPgStore::NodeParam() const {
  if (Node.empty()) return std::nullopt;
  return Node;
}

bool TPgStore::Open(const std::string& conninfo, const std::string& node, std::string& error) {
  Close();
  // Set only after Close, since batches still queued there are written under the previous name.
  Node = node;
  std::vector<TPgResult> r;
  // The tables come before the statements, because PostgreSQL resolves table names when it
  // prepares one.
  bool ok = Link.Open(conninfo, error) && PreparePgSchema(Link, error) && Link.Prepare(Statements(), error);
  // The sequence's step is the database's: it was made with it.
  ok = ok && Link.Run({Sql("SELECT seqincrement FROM pg_sequence WHERE seqrelid = 'log_blocks'::regclass")}, r, error);
  if (ok) LogBlock = std::max<int64_t>(1, Int(r[0].get(), 0, 0));
  int64_t from = 0;
  ok = ok && ReserveLogs(from);
  if (!ok) {
    // Some of these failures name the database already, while a failed run of the link gives only
    // the server's words.
    if (error.find(Link.Where()) == std::string::npos) error = "cannot prepare " + Link.Where() + ": " + error;
    Close();
    return false;
  }
  Writer.Tracker.GiveLogs(from, from + LogBlock);
  return true;
}

void TPgStore::Close() {
  // What is queued is written before the connection closes.
  WriteAside(nullptr);
  Link.Close();
  Writer.Tracker.Clear();
}

// A sequence never takes a number back, so a block reserved and then not used is a gap, not a name
// given twice. With a step of 65536 and a first value of 1, the blocks begin at 1, 65537 and so
// on.
bool TPgStore::ReserveLogs(int64_t& from) {
  std::vector<TPgResult> r;
  std::string error;
  if (!Link.Run({Sql("SELECT nextval('log_blocks')")}, r, error)) return false;
  from = Int(r[0].get(), 0, 0);
  return true;
}

bool TPgStore::LoadAll(std::vector<TStoredRoom>& rooms, std::string& error) {
  rooms.clear();
  std::vector<TPgResult> r;
  const TPgCall counts = Sql("SELECT coalesce(max(id), 0), count(*) FROM journal");
  // A server with a name loads no rooms here, as others may own them; it gets each through Claim.
  // Only the journal's highest id is passed on, with both counts at zero.
  if (!Node.empty()) {
    if (!Link.Run({counts}, r, error)) return (error = "cannot read the rooms: " + error, false);
    Writer.Tracker.LoadedJournal(Int(r[0].get(), 0, 0), 0, 0);
    return true;
  }
  // Repeatable read gives all the queries one snapshot, so the seats, moves and counts belong to
  // the rooms read. Results are in the order of the calls: rooms at 1, seats at 2, moves at 3,
  // counts at 4.
  const bool read = Link.Run(
      {Sql("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"),
       Sql(std::string("SELECT ") + RoomColumns + " FROM rooms ORDER BY ord"),
       Sql("SELECT code, seat, name, encode(token_sha256, 'hex') FROM seats"),
       Sql("SELECT j.log, j.seq, j.seat, j.wire, j.checksum FROM journal j JOIN rooms r ON r.log = j.log ORDER BY j.id"),
       counts, Sql("COMMIT")},
      r, error);
  if (!read) return (error = "cannot read the rooms: " + error, false);
  std::unordered_map<std::string, size_t> at;
  std::unordered_map<int64_t, size_t> logs;  // each room's log, and where the room is
  const PGresult* rows = r[1].get();
  for (int i = 0; i < PQntuples(rows); ++i) {
    int64_t log = 0;
    rooms.push_back(RoomOf(rows, i, log));
    at[rooms.back().Code] = rooms.size() - 1;
    logs[log] = rooms.size() - 1;
  }
  const PGresult* seats = r[2].get();
  for (int i = 0; i < PQntuples(seats); ++i)
    if (const auto it = at.find(Text(seats, i, 0)); it != at.end()) SeatOf(seats, i, 1, rooms[it->second]);
  const PGresult* moves = r[3].get();
  for (int i = 0; i < PQntuples(moves); ++i)
    if (const auto it = logs.find(Int(moves, i, 0)); it != logs.end()) AddMove(moves, i, 1, rooms[it->second].Moves);
  // The join keeps only moves whose log a room still names. Of 1000 rows with 800 joined, 800 are
  // passed as live and 200 as left over.
  const int64_t live = PQntuples(moves);
  Writer.Tracker.LoadedJournal(Int(r[4].get(), 0, 0), live, Int(r[4].get(), 0, 1) - live);
  for (const auto& [log, index] : logs) {
    const TStoredRoom& room = rooms[index];
    Writer.Tracker.Loaded(room.Code, log, room.Seed, static_cast<int32_t>(room.Moves.size()));
  }
  return true;
}

void TPgStore::Commit(const std::vector<std::string>& gone, const std::vector<const TRoom*>& rooms, int64_t wallSeconds,
                      TCommitted done) {
  // Each room may begin a new log; without names for them all the commit
  // fails (and is tried again) rather than name one twice.
  const int64_t left = Writer.Tracker.LogsLeft();
  if (left < static_cast<int64_t>(rooms.size())) return AskForLogs(std::move(done));
  // Asks while half a block remains, so that commits can go on using names until the new block
  // arrives.
  if (left < LogBlock / 2) AskForLogs(nullptr);
  Writer.Commit(gone, rooms, wallSeconds, std::move(done));
}

// One block at a time; failed, when given, is a commit that fails for want
// of names, in its turn.
void TPgStore::AskForLogs(TCommitted failed) {
  // While a request is under way, a further call reserves nothing; its job only delivers failed in
  // its turn.
  const bool ask = !AskingForLogs;
  AskingForLogs = true;
  Writer.Run([this, ask, failed = std::move(failed)]() -> std::function<void()> {
    int64_t from = 0;
    const bool got = ask && ReserveLogs(from);
    return [this, ask, got, from, failed] {
      // Names are given before failed is called, so a retry made from it can use them. The flag is
      // cleared even when the reservation failed, or no later commit could ask again.
      if (got) Writer.Tracker.GiveLogs(from, from + LogBlock);
      if (ask) AskingForLogs = false;
      if (failed) failed(false);
    };
  });
}

void TPgStore::WriteAside(TPost post) { Writer.Aside(std::move(post)); }

void TPgStore::OnLost(TLost lost) { Writer.OnLost(std::move(lost)); }

// The order of the statements matters: rows are removed before others are written, and the upsert
// precedes seats and moves because their joins need a new room's row to exist. Statements with
// nothing to do are left out.
TBatchOutcome TPgStore::Write(const TStoreBatch& batch) {
  const TBatchArrays a(batch);
  const std::optional<std::string> node = NodeParam();
  std::vector<TPgCall> calls = {Sql("BEGIN"), Prepared("lock", {a.All.Text(), node})};
  if (!a.Gone.Empty()) calls.push_back(Prepared("remove", {a.Gone.Text(), node}));
  // A result has the index of its call, which depends on the statements left out: the upsert is at
  // 2 without a removal and at 3 with one.
  const size_t upsert = calls.size();
  if (!a.RowCodes.Empty()) {
    std::vector<std::optional<std::string>> params = {a.RowCodes.Text()};
    for (const TPgArray& column : a.Row) params.push_back(column.Text());
    params.push_back(a.RowAt.Text());
    params.push_back(node);
    calls.push_back(Prepared("upsert", std::move(params)));
  }
  if (!a.SeatRooms.Empty()) calls.push_back(Prepared("clear_seats", {a.SeatRooms.Text(), node}));
  if (!a.SeatCodes.Empty())
    calls.push_back(Prepared("add_seats", {a.SeatCodes.Text(), a.SeatIndex.Text(), a.SeatNames.Text(),
                                           a.SeatTokens.Text(), node}));
  const size_t moves = calls.size();
  if (!a.MoveCodes.Empty())
    calls.push_back(Prepared("add_moves", {a.MoveCodes.Text(), a.MoveLogs.Text(), a.MoveSeqs.Text(),
                                           a.MoveSeats.Text(), a.MoveWires.Text(), a.MoveChecksums.Text(), node}));
  if (!batch.Sweep.Empty())
    calls.push_back(Prepared("sweep", {std::to_string(batch.Sweep.From), std::to_string(batch.Sweep.To)}));
  calls.push_back(Sql("COMMIT"));

  std::vector<TPgResult> r;
  std::string error;
  TBatchOutcome outcome;
  // A COMMIT of a transaction that failed answers ROLLBACK.
  if (!Link.Run(calls, r, error) || std::string_view(PQcmdStatus(r.back().get())) != "COMMIT") return outcome;
  // Kept is about the transaction, not each room: rooms held elsewhere were passed over by the
  // owner tests while the rest was written, so Lost may be filled as well.
  outcome.Kept = true;
  std::unordered_set<std::string> rowless;
  const PGresult* locked = r[1].get();
  for (int i = 0; i < PQntuples(locked); ++i) {
    // A "t" means the row exists under another owner. Without a row there was nothing to lock,
    // which is normal for a new room and is judged below.
    if (Text(locked, i, 1) == "t") outcome.Lost.push_back(Text(locked, i, 0));
    else rowless.insert(Text(locked, i, 0));
  }
  // A room whose row went (another server took it and closed it) is lost
  // too; one written as new that another server made meanwhile as well.
  for (const TRoomWrite& room : batch.Rooms)
    if (!room.WriteRow && rowless.count(room.Code)) outcome.Lost.push_back(room.Code);
  if (!a.RowCodes.Empty())
    for (int i = 0; i < PQntuples(r[upsert].get()); ++i) outcome.Lost.push_back(Text(r[upsert].get(), i, 0));
  // A room of another server may be reported by both the lock and the upsert; sorting brings the
  // repeats together for unique.
  std::sort(outcome.Lost.begin(), outcome.Lost.end());
  outcome.Lost.erase(std::unique(outcome.Lost.begin(), outcome.Lost.end()), outcome.Lost.end());
  if (!a.MoveCodes.Empty()) outcome.LastRowid = Int(r[moves].get(), 0, 0);
  return outcome;
}

// done gets ok false when the database failed, and ok true with found false when there is no such
// room.
void TPgStore::Claim(const std::string& code, TClaimed done) {
  Writer.Run([this, code, done = std::move(done)]() -> std::function<void()> {
    TStoredRoom room;
    bool found = false;
    int64_t log = 0;
    const bool ok = ReadClaim(code, room, found, log);
    return [this, ok, found, log, room = std::move(room), done]() mutable {
      // Tracker learns the room's log and number of moves before done, which takes the room away
      // by move.
      if (ok && found)
        Writer.Tracker.Loaded(room.Code, log, room.Seed, static_cast<int32_t>(room.Moves.size()));
      if (done) done(ok, found, std::move(room));
    };
  });
}

// Takes the room whoever owned it. The former owner learns of it at its next commit of the room,
// where the lock statement finds a different owner.
bool TPgStore::ReadClaim(const std::string& code, TStoredRoom& room, bool& found, int64_t& log) {
  std::vector<TPgResult> r;
  std::string error;
  const bool ok = Link.Run({Sql("BEGIN"), Prepared("claim_room", {code, NodeParam()}), Prepared("claim_seats", {code}),
                            Prepared("claim_moves", {code}), Sql("COMMIT")},
                           r, error) &&
                  std::string_view(PQcmdStatus(r.back().get())) == "COMMIT";
  found = ok && PQntuples(r[1].get()) == 1;
  // A missing room is still a successful read; room and log are then left as they were.
  if (!found) return ok;
  room = RoomOf(r[1].get(), 0, log);
  for (int i = 0; i < PQntuples(r[2].get()); ++i) SeatOf(r[2].get(), i, 0, room);
  for (int i = 0; i < PQntuples(r[3].get()); ++i) AddMove(r[3].get(), i, 0, room.Moves);
  return true;
}
