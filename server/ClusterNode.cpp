/*
 * Ties one server to the others through Redis: scripts take, renew and release room leases,
 * published batches carry lines between nodes, and a mirrored hash holds the room list. Start has
 * to come first, since it sets Logic, Post and After, which are used without a check. A search for
 * a room runs from Find through Claimed and TakenOver to Answer. Attachments from other nodes live
 * in Homes and Remotes, two maps that must stay in step. Once Leaving is set, batches from other
 * nodes are ignored and the repeated jobs stop.
 */
#include "ClusterNode.h"

#include <algorithm>
#include <chrono>

#include "GameServer.h"
#include "RoomCodes.h"
#include "RoomKeeper.h"
#include "TextWords.h"

namespace {

// Takes the room's lease unless a node that is alive holds it: {0, owner}
// when one does, {1, ""} when it was free (or its owner gone), {2, me} when
// it was this node's already.
constexpr const char* ClaimScript = R"(
local owner = redis.call('GET', KEYS[1])
if owner and owner ~= ARGV[1] and redis.call('EXISTS', ARGV[3] .. owner) == 1 then return {0, owner} end
redis.call('SET', KEYS[1], ARGV[1], 'PX', ARGV[2])
if owner == ARGV[1] then return {2, owner} end
return {1, ''}
)";

// Renews this node's leases; one that has gone (Redis restarted, say) is
// taken again. Answers the positions of those another node holds now.
constexpr const char* RenewScript = R"(
local lost = {}
for i, key in ipairs(KEYS) do
  local owner = redis.call('GET', key)
  if owner == ARGV[1] then redis.call('PEXPIRE', key, ARGV[2])
  elseif not owner then redis.call('SET', key, ARGV[1], 'PX', ARGV[2])
  else lost[#lost + 1] = i end
end
return lost
)";

// Gives up the leases this node holds among the keys.
constexpr const char* ReleaseScript = R"(
local n = 0
for i, key in ipairs(KEYS) do
  if redis.call('GET', key) == ARGV[1] then n = n + redis.call('DEL', key) end
end
return n
)";

// Counts one more within a window that starts with the first: the count
// and what is left of the window.
constexpr const char* CountScript = R"(
local n = redis.call('INCR', KEYS[1])
if n == 1 then redis.call('PEXPIRE', KEYS[1], ARGV[1]) end
return {n, redis.call('PTTL', KEYS[1])}
)";

// Once an address has reached a limit, every further one it tries is
// counted too; word of the block goes round again now and then, for the
// nodes that started since.
constexpr int64_t BlockRepeat = 32;

// Wall-clock time, because the list compares Since values set by different nodes, and a steady
// clock starts from a different point on each machine.
int64_t WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// EVAL takes the number of keys ahead of them and so tells KEYS from ARGV: one key and two
// arguments give EVAL, script, 1, key, argument, argument.
std::vector<std::string> Script(const char* script, const std::vector<std::string>& keys,
                                std::initializer_list<std::string> args) {
  std::vector<std::string> command{"EVAL", script, std::to_string(keys.size())};
  command.insert(command.end(), keys.begin(), keys.end());
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

// Keeps the order of the codes, on which Renew relies: its script answers with positions in this
// list.
std::vector<std::string> LeaseKeys(const std::vector<std::string>& codes) {
  std::vector<std::string> keys;
  keys.reserve(codes.size());
  for (const std::string& code : codes) keys.push_back(ClusterLeaseKey(code));
  return keys;
}

// "<since> <joinable> <node> <line>": what the list's hash holds of a room.
std::string ListEntry(const TListedRoom& r) {
  return std::to_string(r.Since) + ' ' + (r.Joinable ? '1' : '0') + ' ' + r.Node + ' ' + r.Line;
}

// Splits at the first three spaces, so the line may hold spaces but a node's name may not: "170 1
// n1 a b" gives Since 170, joinable, node n1 and line "a b".
bool ReadListEntry(const std::string& code, std::string_view text, TListedRoom& r) {
  const size_t a = text.find(' ');
  const size_t b = a == std::string_view::npos ? a : text.find(' ', a + 1);
  const size_t c = b == std::string_view::npos ? b : text.find(' ', b + 1);
  if (c == std::string_view::npos) return false;
  r.Code = code;
  r.Joinable = text.substr(a + 1, b - a - 1) == "1";
  r.Node = std::string(text.substr(b + 1, c - b - 1));
  r.Line = std::string(text.substr(c + 1));
  // The number is read last, so on false r may already be partly filled, and the caller must drop
  // it.
  return StrToIntStrict(text.substr(0, a), r.Since, DigitsOnly);
}

}  // namespace

TClusterNode::TClusterNode(std::string node, TRedisPort& redis, TRoomKeeper& store, TLog log, TClusterTiming timing)
    : Name(std::move(node)), Redis(redis), Store(store), Log(std::move(log)), Timing(timing),
      Random(std::random_device{}()) {}

void TClusterNode::Note(const std::string& line) const {
  if (Log) Log("cluster: " + line);
}

void TClusterNode::Start(TGameServer& logic, TPost post, TAfter after) {
  Logic = &logic;
  Post = std::move(post);
  After = std::move(after);
  Store.OnLost([this](const std::vector<std::string>& codes) {
    Note(std::to_string(codes.size()) + " rooms found owned by another node when written");
    Logic->LetGo(codes);
  });
  // Asked for before the list is read, because a change published between a read and a later
  // subscription would be missed.
  Redis.Subscribe({ClusterInbox(Name), std::string(ClusterAllChannel)},
                  [this](const std::string& channel, const std::string& text) { Message(channel, text); });
  // Whatever was missed while the link was down: the list is read again.
  Redis.OnState([this](bool up) {
    Note(up ? "Redis reached" : "Redis lost");
    if (up) return ReadList();
    // Lines between nodes went missing with the link: every attachment
    // ends, and its people come back to a room that is whole.
    for (const std::string& node : std::set<std::string>(Peers)) PeerGone(node);
  });
  // The alive key is set before codes are leased: ClaimScript lets another node take a lease whose
  // owner has no such key.
  Beat();
  ReadList();
  FillCodes();
  Every(Timing.BeatMs, &TClusterNode::Beat);
  Every(Timing.RenewMs, &TClusterNode::Renew);
  Every(Timing.PeersMs, &TClusterNode::CheckPeers);
}

// Runs the job first after ms, not at once, which is why Start calls Beat itself. Each run arms
// the next, so the chain ends at the first firing after Leave.
void TClusterNode::Every(int64_t ms, void (TClusterNode::*job)()) {
  After(ms, [this, ms, job] {
    if (Leaving) return;
    (this->*job)();
    Every(ms, job);
  });
}

void TClusterNode::Leave() {
  if (Leaving) return;
  Leaving = true;
  // The alive key goes first: even a lease not yet released then no longer keeps another node from
  // claiming the room.
  Redis.Command({"DEL", ClusterNodeKey(Name)});
  std::vector<std::string> codes = Logic->RoomCodes();
  codes.insert(codes.end(), Codes.begin(), Codes.end());
  Release(codes);
  for (const auto& [code, room] : Mirror)
    if (room.Node == Name) Redis.Command({"HDEL", std::string(ClusterListKey), code});
  for (const auto& [remote, home] : Homes)
    Send(home.Node, {crClose, home.Id, "", ccGoingAway, "server shutting down"});
  Homes.clear();
  Remotes.clear();
  // Sent here and not left to the posted call, as nothing ensures that the loop turns again.
  // Should that call still come, it finds no batches.
  SendBatches();
}

// ------------------------------------------------------------ lines between nodes

void TClusterNode::Send(const std::string& node, const TClusterRecord& record) {
  AppendClusterRecord(Batches[node], Name, record);
  if (SendPosted) return;
  // Everything said to a node in this turn of the loop goes as one message.
  SendPosted = true;
  Post([this] { SendBatches(); });
}

void TClusterNode::SendBatches() {
  SendPosted = false;
  for (auto& [node, batch] : Batches)
    if (!batch.empty()) Redis.Command({"PUBLISH", ClusterInbox(node), std::move(batch)});
  Batches.clear();
}

void TClusterNode::Attach(const std::string& node, TConnId id, const std::string& address, const std::string& name) {
  // Puts the owner among the nodes CheckPeers asks about; otherwise its end could go unnoticed
  // while this person waits in its room.
  Peers.insert(node);
  Send(node, {crAttach, id, address, 0, name});
}

void TClusterNode::Forward(const std::string& node, TConnId id, std::string_view line) {
  Send(node, {crLine, id, "", 0, std::string(line)});
}

void TClusterNode::Detach(const std::string& node, TConnId id) { Send(node, {crEnded, id, "", 0, ""}); }

// Takes the id this node gave the attachment and sends the one its home knows. A line for an
// attachment already forgotten is dropped.
void TClusterNode::SendLine(TConnId id, const std::string& line) {
  const auto it = Homes.find(id);
  if (it != Homes.end()) Send(it->second.Node, {crSay, it->second.Id, "", 0, line});
}

void TClusterNode::CloseConn(TConnId id, TCloseCode code, const std::string& reason) {
  const auto it = Homes.find(id);
  if (it == Homes.end()) return;
  // Queued before Forget, which erases the entry that it points to.
  Send(it->second.Node, {crClose, it->second.Id, "", code, reason});
  Forget(id);
}

void TClusterNode::Bounce(TConnId remote, const std::deque<std::string>& lines) {
  const auto it = Homes.find(remote);
  if (it == Homes.end()) return;
  // One record for each line, in order. Lines that arrive after Forget find no attachment, and
  // FromHome sends them back too.
  for (const std::string& line : lines) Send(it->second.Node, {crBounce, it->second.Id, "", 0, line});
  Forget(remote);
}

// Connection ids of different nodes may be equal, so the key joins both: id 7 at n1 is "n1 7". 0
// stands for no attachment and must never be given out as a remote id.
TConnId TClusterNode::RemoteId(const std::string& from, TConnId id) const {
  const auto it = Remotes.find(from + ' ' + std::to_string(id));
  return it == Remotes.end() ? 0 : it->second;
}

void TClusterNode::Forget(TConnId remote) {
  const auto it = Homes.find(remote);
  if (it == Homes.end()) return;
  // The key in Remotes is built from the entry in Homes, so that entry has to go last.
  Remotes.erase(it->second.Node + ' ' + std::to_string(it->second.Id));
  Homes.erase(it);
}

void TClusterNode::Message(const std::string& channel, const std::string& text) {
  if (channel == ClusterAllChannel) return AllMessage(text);
  TClusterBatch batch;
  if (!ReadClusterBatch(text, batch)) return Note("a message that is not one of ours on " + channel);
  FromNode(batch);
}

void TClusterNode::FromNode(const TClusterBatch& batch) {
  if (Leaving) return;
  Peers.insert(batch.From);
  // The three kinds named here concern this node's people in rooms elsewhere; the rest concern the
  // sender's people in rooms here and go to FromHome.
  for (const TClusterRecord& r : batch.Records) {
    switch (r.Kind) {
      case crSay: Logic->FromOwner(batch.From, r.Id, r.Text); break;
      case crClose: Logic->ClosedByOwner(batch.From, r.Id, static_cast<TCloseCode>(r.Code), r.Text); break;
      case crBounce: Logic->Bounced(batch.From, r.Id, r.Text); break;
      default: FromHome(batch.From, r);
    }
  }
}

void TClusterNode::FromHome(const std::string& from, const TClusterRecord& r) {
  const TConnId known = RemoteId(from, r.Id);
  if (r.Kind == crAttach) {
    if (known) return;  // said twice: the first stands
    const TConnId remote = NextRemote++;
    Remotes.emplace(from + ' ' + std::to_string(r.Id), remote);
    Homes.emplace(remote, THome{from, r.Id});
    return Logic->OpenRemote(remote, r.Address, r.Text);
  }
  if (r.Kind == crEnded) {
    if (!known) return;
    // Forgotten before the logic hears of it, so that whatever Closed still says to this id goes
    // nowhere: the home has ended it already.
    Forget(known);
    return Logic->Closed(known);
  }
  // A line for an attachment that has ended here (bounced a moment ago):
  // its home routes it anew.
  if (!known) return Send(from, {crBounce, r.Id, "", 0, r.Text});
  Logic->Line(known, r.Text);
}

// ------------------------------------------------------------ rooms and leases

void TClusterNode::Find(const std::string& code, TFound found) {
  // One claim serves all who ask for the same code meanwhile: the first sends the script, later
  // ones join the list until Answer empties it.
  std::vector<TFound>& waiting = Finding[code];
  waiting.push_back(std::move(found));
  if (waiting.size() > 1) return;  // already being looked for
  // The script puts the owner's name behind ClusterNodeKey(""), so that key must be a plain prefix
  // with the name at its end.
  Redis.Command(Script(ClaimScript, {ClusterLeaseKey(code)},
                       {Name, std::to_string(Timing.LeaseMs), ClusterNodeKey("")}),
                [this, code](const TRedisReply& reply) { Claimed(code, reply); });
}

void TClusterNode::Claimed(const std::string& code, const TRedisReply& reply) {
  // A failed or odd reply says nothing about the room, so the answer is rpUnknown and not
  // rpNowhere.
  if (!reply.Ok() || reply.Kind != TRedisReply::rkArray || reply.Items.size() != 2)
    return Answer(code, rpUnknown, "");
  if (reply.Items[0].Integer == 0) {
    Peers.insert(reply.Items[1].Text);
    return Answer(code, rpThere, reply.Items[1].Text);
  }
  // Results 1 and 2 both go on to the store, since a lease alone does not mean that the room is
  // loaded: this node also leases codes that have no room yet.
  Store.Claim(code, [this, code](bool ok, bool found, TStoredRoom room) { TakenOver(code, ok, found, room); });
}

void TClusterNode::TakenOver(const std::string& code, bool ok, bool found, const TStoredRoom& room) {
  if (ok && found && Logic->Adopt(room)) return Answer(code, rpHere, Name);
  // No such room (or one too old to keep): the lease goes again, unless
  // the code is one held ready for a room of this node's own.
  if (std::find(Codes.begin(), Codes.end(), code) == Codes.end()) Release({code});
  // A store that failed gives rpUnknown. A room not found, or one that Adopt refused, gives
  // rpNowhere.
  Answer(code, ok ? rpNowhere : rpUnknown, "");
}

void TClusterNode::Answer(const std::string& code, TRoomPlace place, const std::string& node) {
  const auto it = Finding.find(code);
  if (it == Finding.end()) return;
  // Taken out and erased before the callbacks run, because one of them may call Find for the same
  // code, which must start a new claim and not join this finished one.
  std::vector<TFound> waiting = std::move(it->second);
  Finding.erase(it);
  for (TFound& found : waiting) found(place, node);
}

void TClusterNode::Release(const std::vector<std::string>& codes) {
  if (!codes.empty()) Redis.Command(Script(ReleaseScript, LeaseKeys(codes), {Name}));
}

void TClusterNode::RoomClosed(const std::string& code) {
  Unlist(code);
  Release({code});
}

std::string TClusterNode::TakeCode() {
  if (Codes.empty()) return "";
  std::string code = std::move(Codes.back());
  Codes.pop_back();
  // With the default of 32 codes, refilling begins when 15 are left.
  if (Codes.size() < Timing.Codes / 2) FillCodes();
  return code;
}

// Codes are leased before any room has them, so that two nodes never make
// rooms of the same code.
void TClusterNode::FillCodes() {
  // Codes still on their way are not in Codes yet, so a second round started now would ask for
  // them twice.
  if (Filling || Leaving) return;
  Filling = true;
  // The min keeps the unsigned subtraction from wrapping when more codes are held than wanted.
  // With 32 wanted and 15 held, 17 are asked for.
  const size_t wanted = Timing.Codes - std::min(Codes.size(), Timing.Codes);
  // Shared by all callbacks of the round: the last reply clears Filling, whether or not it brought
  // a code.
  auto left = std::make_shared<size_t>(wanted);
  for (size_t i = 0; i < wanted; ++i) {
    std::string code;
    for (int32_t k = 0; k < CodeLength; ++k)
      code += CodeLetters[std::uniform_int_distribution<size_t>(0, CodeLetters.size() - 1)(Random)];
    Redis.Command({"SET", ClusterLeaseKey(code), Name, "NX", "PX", std::to_string(Timing.LeaseMs)},
                  [this, code, left](const TRedisReply& reply) {
                    // SET with NX answers a status when it set the key and nil when the code is
                    // leased already. Such a code is left out, so a round may bring fewer than
                    // wanted.
                    if (reply.Kind == TRedisReply::rkStatus) Codes.push_back(code);
                    if (--*left == 0) Filling = false;
                  });
  }
  if (wanted == 0) Filling = false;
}

void TClusterNode::Renew() {
  std::vector<std::string> codes = Logic->RoomCodes();
  // Codes held ready are renewed with the rooms; otherwise their leases would run out and another
  // node could take the same codes.
  codes.insert(codes.end(), Codes.begin(), Codes.end());
  if (codes.empty()) return;
  Redis.Command(Script(RenewScript, LeaseKeys(codes), {Name, std::to_string(Timing.LeaseMs)}),
                [this, codes](const TRedisReply& reply) {
                  // An empty array means nothing was lost. After an error the next run tries
                  // again: by default a lease lasts 5000 ms and is renewed every 1500, so two
                  // failures still leave the try at 4500.
                  if (reply.Kind != TRedisReply::rkArray || reply.Items.empty()) return;
                  std::vector<std::string> lost;
                  // Lua counts from 1, so position 1 is codes[0]. The callback holds its own copy
                  // of codes, which keeps positions right even if rooms came or went meanwhile.
                  for (const TRedisReply& item : reply.Items)
                    if (item.Integer >= 1 && static_cast<size_t>(item.Integer) <= codes.size())
                      lost.push_back(codes[static_cast<size_t>(item.Integer - 1)]);
                  std::erase_if(Codes, [&](const std::string& c) {
                    return std::find(lost.begin(), lost.end(), c) != lost.end();
                  });
                  Note(std::to_string(lost.size()) + " leases held by another node now");
                  Logic->LetGo(lost);
                });
}

// The default life of 3000 ms outlasts one missed beat: set at 0 and missed at 1000, the key is
// set again at 2000.
void TClusterNode::Beat() {
  Redis.Command({"SET", ClusterNodeKey(Name), "1", "PX", std::to_string(Timing.AliveMs)});
}

// Nodes that stopped saying they are alive: this node's people in their
// rooms are closed, to come back through any node, and their people in
// this node's rooms are away.
void TClusterNode::CheckPeers() {
  // This node never checks itself: a late beat of its own would otherwise end its attachments.
  Peers.erase(Name);
  if (Peers.empty()) return;
  std::vector<std::string> nodes(Peers.begin(), Peers.end());
  std::vector<std::string> command{"MGET"};
  for (const std::string& node : nodes) command.push_back(ClusterNodeKey(node));
  Redis.Command(command, [this, nodes](const TRedisReply& reply) {
    // Answer i belongs to nodes[i], a copy that later changes to Peers do not touch. A reply of
    // another length is ignored and not taken as nodes being gone.
    if (reply.Kind != TRedisReply::rkArray || reply.Items.size() != nodes.size()) return;
    for (size_t i = 0; i < nodes.size(); ++i)
      if (reply.Items[i].Kind == TRedisReply::rkNil) {
        Note("node " + nodes[i] + " is gone");
        PeerGone(nodes[i]);
      }
  });
}

// The name must not be a reference into Peers, whose entry is erased first; callers pass one from
// a copy.
void TClusterNode::PeerGone(const std::string& node) {
  Peers.erase(node);
  // Collected first, because Forget erases from Homes and would break a loop over it.
  std::vector<TConnId> remotes;
  for (const auto& [remote, home] : Homes)
    if (home.Node == node) remotes.push_back(remote);
  for (TConnId remote : remotes) {
    Forget(remote);
    Logic->Closed(remote);
  }
  Logic->NodeGone(node);
}

// ------------------------------------------------------------ limits per address

void TClusterNode::Counted(TLimitKind kind, const std::string& key, const TAddressBook::TShared& limit) {
  if (Leaving) return;
  Redis.Command(Script(CountScript, {ClusterLimitKey(kind, key)}, {std::to_string(limit.Rate.WindowMs)}),
                [this, kind, key, limit](const TRedisReply& reply) {
                  if (reply.Kind != TRedisReply::rkArray || reply.Items.size() != 2) return;
                  const int64_t n = reply.Items[0].Integer, left = reply.Items[1].Integer;
                  // Acts when the count reaches Most and at each BlockRepeat after it: with Most
                  // at 10, on 10, 42 and 74.
                  if (n < limit.Rate.Most || (n > limit.Rate.Most && (n - limit.Rate.Most) % BlockRepeat != 0)) return;
                  // A lock-out has paid for the wrong codes that earned it.
                  if (limit.BlockMs > 0) Redis.Command({"DEL", ClusterLimitKey(kind, key)});
                  // A limit with no block time of its own blocks for the rest of its window, at
                  // least 1 ms, since PTTL can answer 0 or a negative number.
                  const int64_t ms = limit.BlockMs > 0 ? limit.BlockMs : std::max<int64_t>(left, 1);
                  // This node listens on the channel as well, so its own block also comes back
                  // through BlockMessage and is not set here.
                  Redis.Command({"PUBLISH", std::string(ClusterAllChannel),
                                 "B " + std::to_string(kind) + ' ' + std::to_string(ms) + ' ' + key});
                });
}

// Expects "<kind> <ms> <key>" with the leading "B " already cut off. The key comes last and is
// taken whole, spaces included.
void TClusterNode::BlockMessage(std::string_view text) {
  const size_t a = text.find(' ');
  const size_t b = a == std::string_view::npos ? a : text.find(' ', a + 1);
  int32_t kind = 0;
  int64_t ms = 0;
  // The kind must be below LimitKinds before it is cast to the enum; a message that fails any test
  // is dropped.
  if (b == std::string_view::npos || !StrToIntStrict(text.substr(0, a), kind, DigitsOnly) ||
      !StrToIntStrict(text.substr(a + 1, b - a - 1), ms, DigitsOnly) || kind >= LimitKinds)
    return;
  Logic->Blocked(static_cast<TLimitKind>(kind), std::string(text.substr(b + 1)), ms);
}

// ------------------------------------------------------------ the room list

void TClusterNode::List(const std::string& code, bool joinable, const std::string& line) {
  TListedRoom& room = Mirror[code];
  // An empty Code marks an entry that the line above has just made. A room already listed keeps
  // its Since, even from another node, so an update does not move it in the list.
  if (room.Code.empty()) room.Since = WallMs();
  room.Code = code;
  room.Joinable = joinable;
  room.Node = Name;
  room.Line = line;
  const std::string entry = ListEntry(room);
  // The hash serves nodes that read the whole list later, the message those listening now.
  Redis.Command({"HSET", std::string(ClusterListKey), code, entry});
  Redis.Command({"PUBLISH", std::string(ClusterAllChannel), "P " + code + ' ' + entry});
}

void TClusterNode::Unlist(const std::string& code) {
  const auto it = Mirror.find(code);
  // Once another node has taken the room over and listed it, the entry is that node's and must
  // stay.
  if (it == Mirror.end() || it->second.Node != Name) return;
  Mirror.erase(it);
  Redis.Command({"HDEL", std::string(ClusterListKey), code});
  Redis.Command({"PUBLISH", std::string(ClusterAllChannel), "U " + code});
}

void TClusterNode::AllMessage(const std::string& text) {
  if (text.size() < 3 || text[1] != ' ') return;
  if (text[0] == 'B') return BlockMessage(std::string_view(text).substr(2));
  const std::string_view rest = std::string_view(text).substr(2);
  const size_t space = rest.find(' ');
  // "U <code>" has no second space, so space is npos and substr takes all of the rest as the code.
  const std::string code(rest.substr(0, space));
  if (text[0] == 'U') {
    Mirror.erase(code);
    return;
  }
  TListedRoom room;
  if (text[0] == 'P' && space != std::string_view::npos && ReadListEntry(code, rest.substr(space + 1), room))
    Mirror[code] = std::move(room);
}

void TClusterNode::ReadList() {
  Redis.Command({"HGETALL", std::string(ClusterListKey)}, [this](const TRedisReply& reply) {
    if (reply.Kind != TRedisReply::rkArray) return;
    // Built aside and then put in place of the old mirror, so that rooms no longer in the hash
    // disappear too.
    std::unordered_map<std::string, TListedRoom> mirror;
    // HGETALL answers fields and values in turn: code, entry, code, entry.
    for (size_t i = 0; i + 1 < reply.Items.size(); i += 2) {
      TListedRoom room;
      if (ReadListEntry(reply.Items[i].Text, reply.Items[i + 1].Text, room)) mirror[room.Code] = std::move(room);
    }
    Mirror = std::move(mirror);
  });
}

std::vector<TListedRoom> TClusterNode::Listed(size_t most) const {
  std::vector<TListedRoom> rooms;
  rooms.reserve(Mirror.size());
  for (const auto& [code, room] : Mirror) rooms.push_back(room);
  // Newest first. Equal times go by code, because the map's own order is unspecified and would
  // make the list vary.
  const auto newer = [](const TListedRoom& a, const TListedRoom& b) {
    return a.Since != b.Since ? a.Since > b.Since : a.Code < b.Code;
  };
  // The middle of partial_sort must lie within the rooms, and most may exceed their number. Only
  // the part shown gets sorted.
  const size_t shown = std::min(most, rooms.size());
  std::partial_sort(rooms.begin(), rooms.begin() + static_cast<std::ptrdiff_t>(shown), rooms.end(), newer);
  rooms.resize(shown);
  return rooms;
}

// Picks the smallest Since among joinable rooms of other nodes, so the room listed longest comes
// first. An empty string means there is none.
std::string TClusterNode::JoinableElsewhere() const {
  const TListedRoom* oldest = nullptr;
  for (const auto& [code, room] : Mirror)
    if (room.Joinable && room.Node != Name && (!oldest || room.Since < oldest->Since)) oldest = &room;
  return oldest ? oldest->Code : "";
}
