// Sessions, login, request checks, framing faults, deadlines and corporate
// data requests, through real sockets against the connection layer.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <vector>

#include "common/ByteStrings.h"
#include "common/CorpConfigFormat.h"
#include "common/PackedDateTime.h"
#include "common/Rights.h"
#include "server/clients/tests/ClientTestSupport.h"

namespace varnel {
namespace {

using namespace testing;

const std::string kOperatorHash = HashPassword("op-pass");
const std::string kViewerHash = HashPassword("view-pass");
constexpr int32_t kOperatorRights = 0x00012345 | kRightCorporativeSetup | kRightPlayback;
constexpr int32_t kViewerRights = kRightReport;

CorpConfig baseModel() {
  CorpConfig c;
  c.CorpServers.push_back({"srv", "127.0.0.1", 8765});
  c.CorpSources.push_back({"cam", 1, 1});
  c.CorpUsers.push_back({"operator", kOperatorHash, kOperatorRights, {}});
  c.CorpUsers.push_back({"viewer", kViewerHash, kViewerRights, {}});
  // The right password, stored in lower case: not a stored hash.
  std::string lower = HashPassword("lower-pass");
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  c.CorpUsers.push_back({"lowerhash", lower, 4095, {}});
  return c;
}

std::string bytesOf(const CorpConfig& c) { return SerializeCorpConfig(c, 0).value(); }

class ClientProtocolTest : public ::testing::Test {
 protected:
  void startWith(const std::string& fileBytes) {
    std::ofstream(h.corp.filePath(), std::ios::binary) << fileBytes;
    h.start();
  }
  void SetUp() override { fileBytes = bytesOf(baseModel()) + "trailing bytes another tool left"; }

  std::string fileBytes;
  ProtocolHarness h;
};

TEST_F(ClientProtocolTest, LoginOutcomes) {
  startWith(fileBytes);
  struct Case {
    const char* name;
    std::string user;
    std::string hash;
    bool lowerCaseProof;
    int expected;
    int32_t rights;
  };
  const Case cases[] = {
      {"right password", "operator", kOperatorHash, false, 1, kOperatorRights},
      {"wrong password", "operator", kViewerHash, false, 0, 0},
      {"unknown user", "nobody", kOperatorHash, false, 0, 0},
      {"name in other case", "Operator", kOperatorHash, false, 0, 0},
      {"lower-case proof", "operator", kOperatorHash, true, 0, 0},
      {"stored hash not upper-case hex", "lowerhash", HashPassword("lower-pass"), false, 0, 0},
      {"lower-case stored hash as given", "lowerhash",
       [] {
         std::string s = HashPassword("lower-pass");
         for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
         return s;
       }(),
       false, 0, 0},
  };
  int from = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.corp.NextCorpDownload = 123456;
    // Each from its own address: failures from one address slow it down.
    const std::string address = "127.0.0." + std::to_string(from++);
    RawClient client(h.port(), 0, address.c_str());
    ASSERT_TRUE(client.connected());
    int32_t rights = -1;
    EXPECT_EQ(loginAs(client, c.user, c.hash, &rights, c.lowerCaseProof), c.expected);
    EXPECT_EQ(rights, c.rights);
    if (c.expected == 1) {
      EXPECT_EQ(h.corp.NextCorpDownload, 123456);
      // Logged in: never closed for silence.
      h.steady->advanceMilliseconds(86400 * 1000);
      h.connections.CheckConnectionTimeouts();
      EXPECT_FALSE(client.waitClosed(50ms));
    } else {
      EXPECT_TRUE(client.waitClosed());
      EXPECT_EQ(h.corp.NextCorpDownload, 0);  // a refusal makes the next download due
    }
  }
  EXPECT_TRUE(h.logHas("WinSock(0) - ProcessLoginRequest."));
  EXPECT_EQ(h.log().find("op-pass"), std::string::npos);
  EXPECT_EQ(h.log().find(kOperatorHash), std::string::npos);
}

TEST_F(ClientProtocolTest, TwoConnectionsGetIndependentKeysAndAProofDoesNotCarryOver) {
  startWith(fileBytes);
  RawClient a(h.port()), b(h.port());
  ASSERT_TRUE(a.send("0010") && b.send("0010"));
  ParamMessage ka, kb;
  ASSERT_TRUE(a.next(ka) && b.next(kb));
  const std::string keyA = ka.GetField(2, ""), keyB = kb.GetField(2, "");
  EXPECT_EQ(keyA.size(), 8u);
  EXPECT_NE(keyA, keyB);
  // "0011" carries the server's local time in whole seconds.
  EXPECT_EQ(ka.GetField(18, ""), LongToChars(DateToYMD(46000)) + LongToChars(10203000));
  ParamMessage login;
  login.SetField(FIELD_MESSAGE, "0012");
  login.SetField(2, "operator");
  login.SetField(3, HashPassword(keyA + kOperatorHash));
  ASSERT_TRUE(b.send(login));
  ParamMessage r;
  ASSERT_TRUE(b.next(r));
  EXPECT_EQ(r.GetField(4, ""), std::string(1, '\0'));
  EXPECT_TRUE(b.waitClosed());
}

TEST_F(ClientProtocolTest, FallbackUserWithAndWithoutItsPassword) {
  for (const bool withPassword : {true, false}) {
    SCOPED_TRACE(withPassword);
    ProtocolHarness server;
    if (withPassword) server.setRoot("FallbackPassword", "fallback-secret");
    server.start();
    ASSERT_EQ(server.corp.model().CorpUsers.size(), 1u);
    EXPECT_EQ(server.corp.model().CorpUsers[0].Name, "varnel");
    EXPECT_EQ(server.corp.model().CorpUsers[0].Rights, 4095);
    int from = 10;
    for (const std::string password : {"fallback-secret", "", "varnel"}) {
      // From addresses of their own: failures from one address slow it down.
      const std::string address = "127.0.0." + std::to_string(from++);
      RawClient client(server.port(), 0, address.c_str());
      int32_t rights = 0;
      const bool expected = withPassword && password == "fallback-secret";
      EXPECT_EQ(loginAs(client, "varnel", HashPassword(password), &rights), expected ? 1 : 0) << password;
      if (expected) {
        EXPECT_EQ(rights, 4095);
      }
      // Even the stored (empty) hash itself is no proof.
      const std::string other = "127.0.0." + std::to_string(from++);
      RawClient raw(server.port(), 0, other.c_str());
      EXPECT_EQ(loginAs(raw, "varnel", "", &rights), 0);
    }
    // "0034" of the fallback model answers the one-user model's bytes.
    if (withPassword) {
      RawClient client(server.port());
      ASSERT_EQ(loginAs(client, "varnel", HashPassword("fallback-secret")), 1);
      ASSERT_TRUE(client.send("0034"));
      ParamMessage r;
      ASSERT_TRUE(client.next(r));
      EXPECT_EQ(r.GetField(20, ""), SerializeCorpConfig(server.corp.model(), 0).value());
      EXPECT_EQ(server.log().find("fallback-secret"), std::string::npos);
    }
  }
}

TEST_F(ClientProtocolTest, HandshakeOutOfOrderClosesWithTheStateLogged) {
  startWith(fileBytes);
  {
    RawClient c(h.port());
    ASSERT_TRUE(c.send("0010"));
    ParamMessage m;
    ASSERT_TRUE(c.next(m));
    ASSERT_TRUE(c.send("0010"));
    EXPECT_TRUE(c.waitClosed());
    EXPECT_TRUE(h.logHas("WinSock(0) - ProcessSessionRequest at invalid state = 11"));
  }
  {
    RawClient c(h.port());
    ASSERT_TRUE(c.send("0012"));
    EXPECT_TRUE(c.waitClosed());
    EXPECT_TRUE(h.logHas("- ProcessLoginRequest at invalid state = 10"));
  }
  {
    RawClient c(h.port());
    ASSERT_EQ(loginAs(c, "operator", kOperatorHash), 1);
    ASSERT_TRUE(c.send("0010"));
    EXPECT_TRUE(c.waitClosed());
    EXPECT_TRUE(h.logHas("- ProcessSessionRequest at invalid state = 100"));
  }
}

TEST_F(ClientProtocolTest, DeadlinesFollowTheInjectedSteadyClock) {
  startWith(fileBytes);
  RawClient silent(h.port());
  RawClient keyed(h.port());
  ASSERT_TRUE(platform::runEventLoopUntil([&] { return h.connections.openConnections() == 2; }, kWait));
  h.steady->advanceMilliseconds(5000);
  ASSERT_TRUE(keyed.send("0010"));  // the key reply sets a fresh 10 seconds
  ParamMessage m;
  ASSERT_TRUE(keyed.next(m));
  h.steady->advanceMilliseconds(4999);
  h.connections.CheckConnectionTimeouts();
  EXPECT_FALSE(silent.waitClosed(30ms));
  h.steady->advanceMilliseconds(1);
  h.connections.CheckConnectionTimeouts();
  EXPECT_TRUE(silent.waitClosed());
  EXPECT_FALSE(keyed.waitClosed(30ms));
  EXPECT_TRUE(h.logHas("Closing WinSock(0) by timeout at State=10."));
  h.steady->advanceMilliseconds(5000);
  h.connections.CheckConnectionTimeouts();
  EXPECT_TRUE(keyed.waitClosed());
  EXPECT_TRUE(h.logHas("Closing WinSock(1) by timeout at State=11."));
  // Local time going back or forth does not touch deadlines.
  RawClient third(h.port());
  ASSERT_TRUE(platform::runEventLoopUntil([&] { return h.connections.openConnections() == 1; }, kWait));
  h.localClock->set({40000, 0});
  h.connections.CheckConnectionTimeouts();
  EXPECT_FALSE(third.waitClosed(30ms));
}

// Every request checks the session state and its right first; a failed test
// is logged with the handler's text and closes that connection only.
TEST_F(ClientProtocolTest, RequestsCheckStateAndRights) {
  startWith(fileBytes);
  RawClient bystander(h.port());
  ASSERT_EQ(loginAs(bystander, "operator", kOperatorHash), 1);
  struct Case {
    const char* name;
    const char* user;  // nullptr: not logged in
    ParamMessage request;
    std::string logText;
  };
  const auto msg = [](const std::string& code, int32_t field = 0, const std::string& value = {}) {
    ParamMessage m;
    if (!code.empty()) m.SetField(FIELD_MESSAGE, code);
    if (field != 0) m.SetField(field, value);
    return m;
  };
  const Case cases[] = {
      {"info before login", nullptr, msg("0001"), " - ProcessFlowrecInfoRequest at invalid state = 10"},
      {"subscribe before login", nullptr, msg("0003", 5, IntegerToChars(1)),
       " - ProcessDataRequest at invalid state = 10"},
      {"get corp data before login", nullptr, msg("0034"), " - ProcessGetCorpDataRequest at invalid state = 10"},
      {"set corp data before login", nullptr, msg("0032", 20, fileBytes),
       " - ProcessSetCorpDataRequest at invalid state = 10"},
      {"get corp data without the right", "viewer", msg("0034"), " - ProcessGetCorpDataRequest has no rights"},
      {"set corp data without the right", "viewer", msg("0032", 20, "x"), " - ProcessSetCorpDataRequest has no rights"},
      {"track without playback right", "viewer", msg("0003", 5, IntegerToChars(10001)),
       " - ProcessDataRequest has no playback rights"},
      {"track that does not exist", "operator", msg("0003", 5, IntegerToChars(10001)), " - Invalid RewindleID:10001"},
      {"engine id of three bytes", "operator", msg("0003", 5, "abc"), ".FIELD_NGN_ID=abc"},
      {"unknown source", "operator", msg("0003", 5, IntegerToChars(7)), " - Invalid NGNID:7"},
      {"unknown code after login", "operator", msg("9999"), ".FIELD_MESSAGE=9999"},
      {"no code", "operator", msg("", 7, "x"), ".FIELD_MESSAGE=-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(h.port());
    if (c.user != nullptr) {
      ASSERT_EQ(loginAs(client, c.user, std::string(c.user) == "viewer" ? kViewerHash : kOperatorHash), 1);
    }
    ASSERT_TRUE(client.send(c.request));
    EXPECT_TRUE(client.waitClosed());
    EXPECT_TRUE(h.logHas(c.logText)) << c.logText;
  }
  // The bystander was never disturbed.
  ASSERT_TRUE(bystander.send("0034"));
  ParamMessage r;
  ASSERT_TRUE(bystander.next(r));
  EXPECT_EQ(r.GetField(FIELD_MESSAGE, ""), "0035");
}

TEST_F(ClientProtocolTest, MalformedAndOversizedInputClosesThatConnectionOnly) {
  startWith(fileBytes);
  RawClient good(h.port());
  ASSERT_EQ(loginAs(good, "operator", kOperatorHash), 1);
  const auto header = [](uint32_t bodyLength) {
    std::string s = "VPM1";
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((bodyLength >> (8 * i)) & 0xff));
    return s;
  };
  struct Case {
    const char* name;
    bool login;
    std::string bytes;
    const char* logged;  // the line that tells why
  };
  const std::string bigCode(100000, 'A');
  std::string manyFields;  // one field more than a message may have, all empty
  for (uint32_t id = 1; id <= ParamMessage::kMaxFieldCount + 1; ++id) {
    manyFields += LongToChars(static_cast<int32_t>(id)) + std::string(4, '\0');
  }
  const Case cases[] = {
      // Its bytes 4..7 would announce a body of over 64 KiB: still malformed.
      {"wrong magic", false, "GET / HTTP/1.0\r\n\r\n", ".ProcessMessage=2"},
      {"field past the body", true, header(12) + std::string("\x01\0\0\0\xff\0\0\0xxxx", 12), ".ProcessMessage=2"},
      {"field id 0", true, header(9) + std::string("\0\0\0\0\x01\0\0\0x", 9), ".ProcessMessage=2"},
      {"too many fields", true, header(static_cast<uint32_t>(manyFields.size())) + manyFields, ".ProcessMessage=2"},
      {"body over 64 MiB", true, header(64 * 1024 * 1024 + 1), ".ProcessMessage=3"},
      {"body over 64 KiB before login", false, header(64 * 1024 + 1), " - message too large before login."},
      {"an incomplete header waits", false, std::string("VPM1") + "\x05", nullptr},
  };
  const auto times = [&](const std::string& text) {
    const std::string log = h.log();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(h.port());
    if (c.login) {
      ASSERT_EQ(loginAs(client, "operator", kOperatorHash), 1);
    }
    const size_t before = c.logged != nullptr ? times(c.logged) : 0;
    const size_t tooLargeBefore = times("message too large before login.");
    ASSERT_TRUE(client.sendRaw(c.bytes));
    if (c.logged == nullptr) {
      EXPECT_FALSE(client.waitClosed(30ms));  // incomplete: the bytes wait
      continue;
    }
    EXPECT_TRUE(client.waitClosed());
    EXPECT_EQ(times(c.logged), before + 1);
    if (std::string(c.logged) != " - message too large before login.") {
      EXPECT_EQ(times("message too large before login."), tooLargeBefore);
    }
  }
  // A message just above 64 KiB is fine after login; the code is logged cut.
  {
    RawClient client(h.port());
    ASSERT_EQ(loginAs(client, "operator", kOperatorHash), 1);
    ParamMessage m;
    m.SetField(FIELD_MESSAGE, bigCode);
    ASSERT_TRUE(client.send(m));
    EXPECT_TRUE(client.waitClosed());
    EXPECT_TRUE(h.logHas(".FIELD_MESSAGE=" + std::string(256, 'A') + "\n"));
  }
  // Control characters of client text are escaped in the log.
  {
    RawClient client(h.port());
    ASSERT_TRUE(client.send(std::string("\x01\n0")));
    EXPECT_TRUE(client.waitClosed());
    EXPECT_TRUE(h.logHas(".FIELD_MESSAGE=\\x01\\x0A0"));
  }
  ASSERT_TRUE(good.send("0034"));
  ParamMessage r;
  ASSERT_TRUE(good.next(r));
  EXPECT_EQ(r.GetField(FIELD_MESSAGE, ""), "0035");
}

TEST_F(ClientProtocolTest, MessagesInOneArrivalAndSplitOverManyAreHandledInOrder) {
  startWith(fileBytes);
  RawClient c(h.port());
  ASSERT_EQ(loginAs(c, "operator", kOperatorHash), 1);
  ParamMessage get;
  get.SetField(FIELD_MESSAGE, "0034");
  const std::string one = get.Serialize(0, -1);
  std::string many;
  for (int i = 0; i < 200; ++i) many += one;
  // Byte by byte for the first few, then the rest in one write.
  for (size_t i = 0; i < one.size() * 3; ++i) {
    ASSERT_TRUE(c.sendRaw(many.substr(i, 1)));
    platform::runEventLoopFor(0ms);
  }
  ASSERT_TRUE(c.sendRaw(many.substr(one.size() * 3)));
  for (int i = 0; i < 200; ++i) {
    ParamMessage r;
    ASSERT_TRUE(c.next(r)) << i;
    ASSERT_TRUE(r.GetField(20, "") == fileBytes);
  }
}

// Requests that arrive together are answered in their order, replies of
// every size, some beyond what the system buffers; a handler that lets
// events run does not keep the replies made before it from the client.
TEST_F(ClientProtocolTest, RepliesToRequestsArrivingTogetherKeepTheirOrder) {
  startWith(fileBytes);
  RawClient c(h.port());
  ASSERT_EQ(loginAs(c, "operator", kOperatorHash), 1);
  const size_t sizes[] = {0, 1, 100, 70000, 1024 * 1024 + 5};
  const auto replyTo = [&](const ParamMessage& m) {
    const auto n = static_cast<size_t>(CharsToLong(m.FieldView(2)));
    ParamMessage r;
    r.SetField(FIELD_MESSAGE, "7001");
    r.SetField(2, LongToChars(static_cast<int32_t>(n)));
    r.SetField(3, std::string(sizes[n % std::size(sizes)], static_cast<char>('a' + n % 26)));
    return r.Serialize(0, -1);
  };
  const int count = 40;
  const int waiting = 3;  // this request's handler lets events run
  size_t bytesBefore = 0;
  std::string requests;
  for (int i = 0; i < count; ++i) {
    ParamMessage m;
    m.SetField(FIELD_MESSAGE, i == waiting ? "7002" : "7000");
    m.SetField(2, LongToChars(i));
    requests += m.Serialize(0, -1);
    if (i < waiting) bytesBefore += replyTo(m).size();
  }
  h.connections.setRequestHandler(
      "7000", [&](int16_t index, ParamMessage& m) { h.connections.SendData(index, replyTo(m), 0); });
  bool reachedWhileWaiting = false;
  h.connections.setRequestHandler("7002", [&](int16_t index, ParamMessage& m) {
    const std::string reply = replyTo(m);
    reachedWhileWaiting = platform::runEventLoopUntil(
        [&] {
          c.pump();
          return c.received() >= bytesBefore;
        },
        kWait);
    h.connections.SendData(index, reply, 0);
  });
  const size_t receivedBefore = c.received();
  bytesBefore += receivedBefore;
  ASSERT_TRUE(c.sendRaw(requests));
  for (int i = 0; i < count; ++i) {
    ParamMessage r;
    ASSERT_TRUE(c.next(r, 20s)) << i;
    ASSERT_EQ(CharsToLong(r.FieldView(2)), i);
    ASSERT_EQ(r.FieldView(3).size(), sizes[static_cast<size_t>(i) % std::size(sizes)]) << i;
  }
  EXPECT_TRUE(reachedWhileWaiting);
  EXPECT_TRUE(platform::runEventLoopUntil([&] { return h.connections.record(0).PendingBytes == 0; }, kWait));
}

TEST_F(ClientProtocolTest, CorporateDataIsReturnedByteForByteAndReplacedOrKept) {
  startWith(fileBytes);
  RawClient admin(h.port());
  ASSERT_EQ(loginAs(admin, "operator", kOperatorHash), 1);
  RawClient viewer(h.port());
  ASSERT_EQ(loginAs(viewer, "viewer", kViewerHash), 1);
  ASSERT_TRUE(admin.send("0034"));
  ParamMessage r;
  ASSERT_TRUE(admin.next(r));
  EXPECT_TRUE(r.GetField(20, "") == fileBytes);  // the file's bytes, trailing ones too

  // Refused uploads leave everything as it was.
  for (const std::string& bad : {std::string(), std::string("\x03\0\0", 3), fileBytes.substr(0, 20)}) {
    RawClient c(h.port());
    ASSERT_EQ(loginAs(c, "operator", kOperatorHash), 1);
    ParamMessage set;
    set.SetField(FIELD_MESSAGE, "0032");
    set.SetField(20, bad);
    ASSERT_TRUE(c.send(set));
    EXPECT_TRUE(c.waitClosed());
    EXPECT_TRUE(readFile(h.corp.filePath()) == fileBytes);
    EXPECT_TRUE(h.corp.CorpDataBytes == fileBytes);
    EXPECT_EQ(h.corp.model(), baseModel());
  }
  EXPECT_TRUE(h.logHas("Invalid corp data received"));

  // A new configuration: the viewer is gone, the operator keeps its name
  // with new rights, and a new user exists.
  CorpConfig next;
  next.CorpUsers.push_back({"newcomer", HashPassword("new-pass"), kRightCorporativeSetup, {}});
  next.CorpUsers.push_back({"operator", kOperatorHash, kRightCorporativeSetup, {}});
  const std::string nextBytes = bytesOf(next);
  ParamMessage set;
  set.SetField(FIELD_MESSAGE, "0032");
  set.SetField(20, nextBytes);
  ASSERT_TRUE(admin.send(set));
  ASSERT_TRUE(admin.next(r));
  EXPECT_EQ(r.GetField(FIELD_MESSAGE, ""), "0033");
  EXPECT_TRUE(readFile(h.corp.filePath()) == nextBytes);
  struct stat st {};
  ASSERT_EQ(::stat(h.corp.filePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(viewer.waitClosed());  // its user is gone
  EXPECT_EQ(h.connections.record(0).UserIndex, 2);
  EXPECT_EQ(h.connections.record(0).Rights, kRightCorporativeSetup);
  RawClient newcomer(h.port());
  ASSERT_EQ(loginAs(newcomer, "newcomer", HashPassword("new-pass")), 1);
  ASSERT_TRUE(newcomer.send("0034"));
  ASSERT_TRUE(newcomer.next(r));
  EXPECT_TRUE(r.GetField(20, "") == nextBytes);

  // Kept across a restart: a new server object loads the stored file.
  ProtocolHarness again;
  std::filesystem::copy_file(h.corp.filePath(), again.corp.filePath());
  again.start();
  EXPECT_EQ(again.corp.model(), next);
  RawClient later(again.port());
  EXPECT_EQ(loginAs(later, "newcomer", HashPassword("new-pass")), 1);
}

TEST_F(ClientProtocolTest, AFailedFileWriteRefusesTheUploadAndKeepsTheOldConfiguration) {
  startWith(fileBytes);
  RawClient admin(h.port());
  ASSERT_EQ(loginAs(admin, "operator", kOperatorHash), 1);
  // The file's place is taken by a folder that cannot be replaced.
  std::filesystem::remove(h.corp.filePath());
  std::filesystem::create_directory(h.corp.filePath());
  std::ofstream(std::filesystem::path(h.corp.filePath()) / "keep") << "x";
  ParamMessage set;
  set.SetField(FIELD_MESSAGE, "0032");
  set.SetField(20, bytesOf(CorpConfig{}));
  ASSERT_TRUE(admin.send(set));
  EXPECT_TRUE(admin.waitClosed());
  EXPECT_TRUE(h.logHas("Error writing to CorpData.vgf file: "));
  EXPECT_TRUE(h.corp.CorpDataBytes == fileBytes);
  EXPECT_EQ(h.corp.model(), baseModel());
}

// At the cap, connections that have not logged in give way, oldest first,
// so silent connections never keep a client out.
TEST_F(ClientProtocolTest, AtTheLimitTheOldestConnectionNotLoggedInGivesWay) {
  h.connections.MaxConnections = 3;
  startWith(fileBytes);
  RawClient loggedIn(h.port());
  ASSERT_EQ(loginAs(loggedIn, "operator", kOperatorHash), 1);
  RawClient silentOld(h.port());
  ASSERT_TRUE(platform::runEventLoopUntil([&] { return h.connections.openConnections() == 2; }, kWait));
  RawClient silentNew(h.port());
  ASSERT_TRUE(platform::runEventLoopUntil([&] { return h.connections.openConnections() == 3; }, kWait));
  RawClient newcomer(h.port());
  EXPECT_EQ(loginAs(newcomer, "viewer", kViewerHash), 1);
  EXPECT_TRUE(silentOld.waitClosed());
  EXPECT_FALSE(silentNew.waitClosed(30ms));
  EXPECT_TRUE(h.logHas("Too many client connections: 1 closed before login to make room."));
  // The logged-in connection kept its place.
  ASSERT_TRUE(loggedIn.send("0034"));
  ParamMessage r;
  ASSERT_TRUE(loggedIn.next(r));
  EXPECT_EQ(r.GetField(FIELD_MESSAGE, ""), "0035");
}

// When every connection is logged in, newcomers are closed at once; the
// line once a minute counts every refusal since the last one.
TEST_F(ClientProtocolTest, ConnectionsBeyondTheLimitAreClosedAtOnceWhenAllAreLoggedIn) {
  h.connections.MaxConnections = 3;
  startWith(fileBytes);
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<RawClient>(h.port()));
    ASSERT_EQ(loginAs(*clients.back(), "operator", kOperatorHash), 1);
  }
  const auto refuse = [&] {
    RawClient extra(h.port());
    EXPECT_TRUE(extra.waitClosed());
  };
  refuse();
  EXPECT_TRUE(h.logHas("Too many client connections: 1 refused."));
  for (int i = 0; i < 3; ++i) refuse();
  h.connections.CheckConnectionTimeouts();
  EXPECT_FALSE(h.logHas("Too many client connections: 3 refused."));  // within the minute
  h.steady->advanceMilliseconds(60000);
  h.connections.CheckConnectionTimeouts();
  EXPECT_TRUE(h.logHas("Too many client connections: 3 refused."));
  clients[0].reset();
  ASSERT_TRUE(platform::runEventLoopUntil([&] { return h.connections.openConnections() == 2; }, kWait));
  RawClient fits(h.port());
  EXPECT_EQ(loginAs(fits, "operator", kOperatorHash), 1);
}

// A client that sends requests without reading the replies: past 16 MiB
// unsent, its further messages are not read until it drains; then every
// request is answered in order.
TEST_F(ClientProtocolTest, BackPressureHoldsRequestsUntilTheClientReads) {
  CorpConfig big = baseModel();
  for (int i = 0; i < 2000; ++i) big.CorpServers.push_back({std::string(200, 'n'), std::string(200, 'a'), i});
  fileBytes = bytesOf(big);
  ASSERT_GT(fileBytes.size(), 700000u);
  startWith(fileBytes);
  RawClient c(h.port(), 64 * 1024);
  ASSERT_EQ(loginAs(c, "operator", kOperatorHash), 1);
  ParamMessage get;
  get.SetField(FIELD_MESSAGE, "0034");
  std::string requests;
  const int count = 60;  // about 45 MB of replies
  for (int i = 0; i < count; ++i) requests += get.Serialize(0, -1);
  ASSERT_TRUE(c.sendRaw(requests));
  ASSERT_TRUE(platform::runEventLoopUntil([&] { return h.connections.record(0).ReceiveHeld; }, kWait));
  platform::runEventLoopFor(50ms);
  EXPECT_TRUE(h.connections.record(0).ReceiveHeld);
  for (int i = 0; i < count; ++i) {
    ParamMessage r;
    ASSERT_TRUE(c.next(r, 20s)) << i;
    ASSERT_EQ(r.GetField(FIELD_MESSAGE, ""), "0035");
  }
  EXPECT_FALSE(h.connections.record(0).ReceiveHeld);
}

// A second server on loopback serves as the configuration server: the
// download replaces the model, the bytes and the file, is due again an hour
// later on the steady clock, and a refused login is retried.
TEST_F(ClientProtocolTest, DownloadsFromAConfigurationServer) {
  startWith(fileBytes);  // the configuration server
  for (const int domainFlag : {1, 2}) {
    SCOPED_TRACE(domainFlag);
    ProtocolHarness domain;
    CorpConfig local;
    local.CorpUsers.push_back({"local", HashPassword("x"), 1, {}});
    std::ofstream(domain.corp.filePath(), std::ios::binary) << bytesOf(local);
    domain.setRoot("DomainFlag", std::to_string(domainFlag));
    domain.setRoot("DSAddress", "127.0.0.1");
    domain.setRoot("DSPort", std::to_string(h.port()));
    domain.setRoot("DSUser", "operator");
    domain.setRoot("DSPassword", "op-pass");
    domain.start();
    if (domainFlag == 1) {
      EXPECT_EQ(domain.corp.model(), local);  // the file is in force until the download
    } else {
      EXPECT_TRUE(domain.corp.model().CorpUsers.empty());
      EXPECT_TRUE(domain.corp.CorpDataBytes.empty());
    }
    ASSERT_TRUE(platform::runEventLoopUntil([&] { return domain.corp.CorpDataBytes == fileBytes; }, kWait));
    EXPECT_EQ(domain.corp.model(), baseModel());
    EXPECT_TRUE(readFile(domain.corp.filePath()) == fileBytes);
    EXPECT_TRUE(domain.logHas("Downloading Corp Data"));
    EXPECT_TRUE(domain.logHas("Corp Data Downloaded"));
    EXPECT_EQ(domain.log().find("op-pass"), std::string::npos);
    EXPECT_EQ(domain.corp.NextCorpDownload, domain.steady->nowMilliseconds() + CorpData::kDownloadIntervalMs);

    // Not due yet: nothing starts.
    domain.steady->advanceMilliseconds(CorpData::kDownloadIntervalMs - 1);
    domain.corp.CheckCorpDataDownload();
    EXPECT_TRUE(domain.corp.VarnelClientConnector1.IsIdle());
    // Due: the configuration server's account is gone meanwhile, so the
    // login is refused; the due time stays and the next check retries.
    domain.setRoot("DSUser", "nobody");
    domain.steady->advanceMilliseconds(2);
    domain.corp.VarnelClientConnector1.SetConnection("127.0.0.1", h.port(), "nobody", HashPassword("op-pass"));
    domain.corp.CheckCorpDataDownload();
    ASSERT_TRUE(platform::runEventLoopUntil([&] { return domain.logHas("VarnelClientConnector error: 6 - "); }, kWait));
    EXPECT_TRUE(domain.corp.VarnelClientConnector1.IsIdle());
    EXPECT_LT(domain.corp.NextCorpDownload, domain.steady->nowMilliseconds());
    EXPECT_TRUE(domain.corp.CorpDataBytes == fileBytes);
    domain.corp.VarnelClientConnector1.SetConnection("127.0.0.1", h.port(), "operator", HashPassword("op-pass"));
    domain.corp.CheckCorpDataDownload();
    ASSERT_TRUE(platform::runEventLoopUntil(
        [&] { return domain.corp.NextCorpDownload > domain.steady->nowMilliseconds(); }, kWait));
  }
}

// Downloaded bytes that do not parse leave the configuration in force and
// its file; the next download is due an hour later all the same.
TEST_F(ClientProtocolTest, AnUnparsableDownloadKeepsTheConfigurationInForce) {
  startWith(fileBytes);
  h.corp.CorpDataBytes = "not a configuration";  // what the configuration server hands out
  ProtocolHarness domain;
  CorpConfig local;
  local.CorpUsers.push_back({"local", HashPassword("x"), 1, {}});
  const std::string localBytes = bytesOf(local);
  std::ofstream(domain.corp.filePath(), std::ios::binary) << localBytes;
  domain.setRoot("DomainFlag", "1");
  domain.setRoot("DSAddress", "127.0.0.1");
  domain.setRoot("DSPort", std::to_string(h.port()));
  domain.setRoot("DSUser", "operator");
  domain.setRoot("DSPassword", "op-pass");
  domain.start();
  ASSERT_TRUE(platform::runEventLoopUntil([&] { return domain.logHas("Invalid corp data received"); }, kWait));
  EXPECT_EQ(domain.corp.model(), local);
  EXPECT_TRUE(domain.corp.CorpDataBytes == localBytes);
  EXPECT_TRUE(readFile(domain.corp.filePath()) == localBytes);
  EXPECT_EQ(domain.corp.NextCorpDownload, domain.steady->nowMilliseconds() + CorpData::kDownloadIntervalMs);
}

// Without an address or user no download is started at start-up; the due
// check still tries, and the connector's complaint is logged.
TEST_F(ClientProtocolTest, ADomainServerWithoutAddressIsLoggedAndRetried) {
  ProtocolHarness domain;
  domain.setRoot("DomainFlag", "2");
  domain.start();
  EXPECT_TRUE(domain.logHas("Invalid DomainServer address."));
  EXPECT_TRUE(domain.corp.VarnelClientConnector1.IsIdle());
  domain.corp.CheckCorpDataDownload();
  ASSERT_TRUE(platform::runEventLoopUntil([&] { return domain.logHas("VarnelClientConnector error: 2 - "); }, kWait));
  EXPECT_EQ(domain.corp.NextCorpDownload, 0);
}

}  // namespace
}  // namespace varnel
