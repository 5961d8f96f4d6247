// The GDB remote protocol without a socket: framing of the byte stream, and the replies to
// packets against a small fake target.
#include <gtest/gtest.h>

#include <map>
#include <ostream>

#include "tools/gdb/gdb_protocol.hpp"

namespace torval::tools::gdb {
namespace {

using Kind = PacketReader::Event::Kind;

// Feeds the whole byte string to one fresh reader in a single call and returns every event it
// produced, in order.
std::vector<PacketReader::Event> read_all(std::string_view bytes) {
  PacketReader r;
  std::vector<PacketReader::Event> out;
  r.feed(bytes, out);
  return out;
}

// One framing case: the raw bytes, the event kinds expected in order, and the payload expected
// when the first event is a packet; the non-packet cases leave first_payload empty because it is
// not checked for them.
struct FramingCase {
  const char* name;
  std::string bytes;
  std::vector<Kind> kinds;
  std::string first_payload;
};

class Framing : public ::testing::TestWithParam<FramingCase> {};

TEST_P(Framing, SplitsTheStream) {
  const auto& c = GetParam();
  const auto events = read_all(c.bytes);
  std::vector<Kind> kinds;
  for (const auto& e : events) kinds.push_back(e.kind);
  EXPECT_EQ(kinds, c.kinds);
  // Only a leading Packet event has its payload compared; every other event is checked by kind
  // alone.
  if (!events.empty() && events[0].kind == Kind::Packet) EXPECT_EQ(events[0].payload, c.first_payload);
}

// Checksums are the modulo-256 sum of the payload bytes, written as two hex digits: 'g' is 0x67,
// and 'q'+'C' is 0x71+0x43 = 0xB4, given here in upper case. Each bad case is followed by a good
// packet to show the reader recovers. A wrong checksum, a non-hex checksum, a '$' that restarts an
// unfinished packet, and a payload one byte past kPacketSize each give Bad, then the next packet.
// Bytes outside any packet produce no event.
INSTANTIATE_TEST_SUITE_P(
    Cases, Framing,
    ::testing::Values(
        FramingCase{"Packet", "$g#67", {Kind::Packet}, "g"},
        FramingCase{"UpperCaseChecksum", "$qC#B4", {Kind::Packet}, "qC"},
        FramingCase{"AcksAndInterrupt", "+-\x03", {Kind::Ack, Kind::Nak, Kind::Interrupt}, ""},
        FramingCase{"BadChecksum", "$g#00$g#67", {Kind::Bad, Kind::Packet}, ""},
        FramingCase{"BadChecksumDigit", "$g#6z$g#67", {Kind::Bad, Kind::Packet}, ""},
        FramingCase{"TruncatedThenNew", "$m800$?#3f", {Kind::Bad, Kind::Packet}, ""},
        FramingCase{"NoiseBetweenPackets", "xyz\n$?#3f", {Kind::Packet}, "?"},
        FramingCase{"Overlong", "$" + std::string(kPacketSize + 1, 'a') + "#00$?#3f", {Kind::Bad, Kind::Packet}, ""}),
    [](const auto& info) { return info.param.name; });

TEST(Framing, PacketsSplitAcrossReadsAndFrameRoundTrips) {
  PacketReader r;
  std::vector<PacketReader::Event> out;
  const std::string framed = frame("m8002936,4");
  // Feeding one byte per call shows the reader keeps a partial packet across feed calls and still
  // yields exactly one event for the whole frame.
  for (char c : framed) r.feed(std::string_view(&c, 1), out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].payload, "m8002936,4");
  EXPECT_EQ(framed, "$m8002936,4#39");  // as GDB 13 frames it
}

TEST(Binary, EscapesTheFourSpecialBytesAndBack) {
  const std::vector<std::uint8_t> data{'#', '$', '}', '*', 0x00, 0xFF, 'a'};
  const std::string escaped = escape_binary(data);
  // '}' may remain in the output because it is the escape byte itself; in the GDB scheme an
  // escaped byte becomes '}' followed by the byte XOR 0x20.
  EXPECT_EQ(escaped.find_first_of("#$*"), std::string::npos);
  EXPECT_EQ(unescape_binary(escaped), data);
  // A trailing '}' with no byte after it is refused rather than decoded.
  EXPECT_FALSE(unescape_binary("ab}"));  // ends inside an escape
}

// Registers of 4 bytes and a flat 256-byte memory at 0x1000; records what was asked.
class FakeTarget : public Target {
 public:
  // 3000 filler bytes plus "END" make 3003 bytes, more than one 0x400-byte chunk, so reading the
  // description takes several requests, and the tail shows the last chunk arrived.
  std::string target_xml() const override { return std::string(3000, 'x') + "END"; }
  std::string memory_map_xml() const override { return "<memory-map/>"; }
  // Three registers, each read as four copies of n+1, so "g" expects 01010101 02020202 03030303
  // and "p2" expects 03030303.
  unsigned register_count() const override { return 3; }
  std::optional<std::vector<std::uint8_t>> read_register(unsigned n) override {
    if (n >= 3) return std::nullopt;
    return std::vector<std::uint8_t>(4, static_cast<std::uint8_t>(n + 1));
  }
  // Keeps the last bytes written per register number with no range check, so a write to register
  // 15 is recorded too.
  bool write_register(unsigned n, std::span<const std::uint8_t> bytes) override {
    written[n] = {bytes.begin(), bytes.end()};
    return true;
  }
  std::optional<std::vector<std::uint8_t>> read_memory(std::uint32_t address, std::uint32_t length) override {
    // Only 0x1000 to 0x10FF exists; a range reaching outside it fails, which the handler reports
    // as E01.
    if (address < 0x1000 || address + length > 0x1100) return std::nullopt;
    return std::vector<std::uint8_t>(memory.begin() + (address - 0x1000), memory.begin() + (address - 0x1000 + length));
  }
  bool write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) override {
    if (address < 0x1000 || address + bytes.size() > 0x1100) return false;
    std::copy(bytes.begin(), bytes.end(), memory.begin() + (address - 0x1000));
    return true;
  }
  // Each call is logged in order with its type, address and insert flag; the length argument is
  // not kept.
  bool set_point(int type, std::uint32_t address, std::uint32_t, bool insert) override {
    points.push_back({type, address, insert});
    return true;
  }
  StopState stop_state() const override { return state; }
  // Counts the call and reports the configured state unchanged, so a step's reply mirrors
  // stop_state.
  StopState step() override {
    ++steps;
    return state;
  }
  // Only "time" is a known command; anything else fails with empty output.
  bool monitor(std::string_view command, std::string& output) override {
    output = command == "time" ? "t=1" : "";
    return command == "time";
  }
  // Flash calls are logged as text with decimal numbers, so the expected log spells 0x8000000 as
  // 134217728.
  bool flash_erase(std::uint32_t address, std::uint32_t length) override {
    flash.push_back("erase " + std::to_string(address) + "," + std::to_string(length));
    return true;
  }
  bool flash_write(std::uint32_t address, std::span<const std::uint8_t> bytes) override {
    flash.push_back("write " + std::to_string(address) + ":" + std::string(bytes.begin(), bytes.end()));
    return true;
  }
  bool flash_done() override {
    flash.push_back("done");
    return true;
  }

  // Filled with 0xAB, so an untouched two-byte read replies "abab".
  std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(256, 0xAB);
  std::map<unsigned, std::vector<std::uint8_t>> written;
  struct Point {
    int type;
    std::uint32_t address;
    bool insert;
    bool operator==(const Point&) const = default;
  };
  std::vector<Point> points;
  std::vector<std::string> flash;
  // Left default-constructed unless a test assigns it; the handler reports this default as T05.
  StopState state;
  int steps = 0;
};

// reply is the expected payload, or nullopt where the handler must send nothing back; resume is
// the expected Resume, None unless the case says otherwise.
struct ReplyCase {
  const char* name;
  std::string packet;
  std::optional<std::string> reply;
  Resume resume = Resume::None;
};

// The case's name and packet in test listings, rather than its bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name << " \"" << c.packet << "\""; }

class Replies : public ::testing::TestWithParam<ReplyCase> {};

// Each case gets a fresh target and handler, so no case sees state left by another.
TEST_P(Replies, AnswerAsGdbExpects) {
  FakeTarget t;
  Handler h(t);
  const Reply r = h.handle(GetParam().packet);
  EXPECT_EQ(r.payload, GetParam().reply);
  EXPECT_EQ(r.resume, GetParam().resume);
}

// Unknown packets, unknown queries and unknown point types reply with an empty payload, while
// known packets with bad arguments reply E01. A read at ffffffff of length 4 would pass 32 bits
// and must be refused. X with length 0 is GDB's probe for binary writes and must answer OK. c and
// k send nothing back, while vKill and D answer OK and also carry their Resume.
INSTANTIATE_TEST_SUITE_P(
    Cases, Replies,
    ::testing::Values(
        ReplyCase{"StopReason", "?", "T05"},
        ReplyCase{"AllRegisters", "g", "010101010202020203030303"},
        ReplyCase{"OneRegister", "p2", "03030303"},
        ReplyCase{"RegisterOutOfRange", "p3", "E01"},
        ReplyCase{"RegisterNumberNotHex", "pz", "E01"},
        ReplyCase{"Memory", "m1000,2", "abab"},
        ReplyCase{"MemoryNobodyHas", "m0,4", "E01"},
        ReplyCase{"MemoryMalformed", "m1000", "E01"},
        ReplyCase{"MemoryWrapsAround", "mffffffff,4", "E01"},
        ReplyCase{"WriteLengthMismatch", "M1000,2:aa", "E01"},
        ReplyCase{"BinaryWriteProbe", "X1000,0:", "OK"},
        ReplyCase{"Continue", "c", std::nullopt, Resume::Continue},
        ReplyCase{"VContContinue", "vCont;c", std::nullopt, Resume::Continue},
        ReplyCase{"VContSupported", "vCont?", "vCont;c;C;s;S;t"},
        ReplyCase{"VContStop", "vCont;t", "T00"},
        ReplyCase{"Step", "s", "T05"},
        ReplyCase{"Detach", "D", "OK", Resume::Detach},
        ReplyCase{"Kill", "k", std::nullopt, Resume::Kill},
        ReplyCase{"VKill", "vKill;1", "OK", Resume::Kill},
        ReplyCase{"UnknownPacket", "Jfoo", ""},
        ReplyCase{"UnknownQuery", "qBogus", ""},
        ReplyCase{"MustReplyEmpty", "vMustReplyEmpty", ""},
        ReplyCase{"UnknownPointType", "Z9,1000,2", ""},
        ReplyCase{"PointMalformed", "Z1,zz,2", "E01"},
        ReplyCase{"Empty", "", ""},
        ReplyCase{"MonitorOutputInHex", "qRcmd,74696d65", "743d310a"},
        ReplyCase{"MonitorNotHex", "qRcmd,7", "E01"},
        ReplyCase{"FeaturesOtherAnnex", "qXfer:features:read:other.xml:0,10", "E00"},
        ReplyCase{"MemoryMapPastEnd", "qXfer:memory-map:read::100,10", "l"},
        ReplyCase{"MemoryMapWhole", "qXfer:memory-map:read::0,100", "l<memory-map/>"}),
    [](const auto& info) { return info.param.name; });

TEST(Handler, AnnouncesPacketSizeAndDocumentsAndAgreesToNoAck) {
  FakeTarget t;
  Handler h(t);
  // Dereferences the payload, so a reply to qSupported is assumed.
  const auto supported = *h.handle("qSupported:multiprocess+;swbreak+").payload;
  EXPECT_NE(supported.find("PacketSize=4000"), std::string::npos);
  EXPECT_NE(supported.find("qXfer:features:read+"), std::string::npos);
  EXPECT_NE(supported.find("qXfer:memory-map:read+"), std::string::npos);
  // No-ack mode starts off and is on only after QStartNoAckMode has been answered OK.
  EXPECT_FALSE(h.no_ack());
  EXPECT_EQ(h.handle("QStartNoAckMode").payload, "OK");
  EXPECT_TRUE(h.no_ack());
}

TEST(Handler, TargetDescriptionComesInChunksThatJoinUp) {
  FakeTarget t;
  Handler h(t);
  std::string doc;
  for (int i = 0; i < 10; ++i) {
    // The offset is the hex count of bytes already gathered, formatted with %zx, and each request
    // asks for 0x400 bytes.
    const std::string r = *h.handle("qXfer:features:read:target.xml:" + [&] {
                             char b[16];
                             std::snprintf(b, sizeof b, "%zx", doc.size());
                             return std::string(b);
                           }() + ",400").payload;
    // Each reply starts with 'm' when more follows or 'l' on the last chunk; the marker is dropped
    // before appending, and at most ten requests are made.
    ASSERT_FALSE(r.empty());
    doc += r.substr(1);
    if (r[0] == 'l') break;
    EXPECT_EQ(r[0], 'm');
  }
  EXPECT_EQ(doc, t.target_xml());
}

TEST(Handler, WritesReachTheTarget) {
  FakeTarget t;
  Handler h(t);
  // A two-byte write at 0x1004 lands at offsets 4 and 5 of the fake memory.
  EXPECT_EQ(h.handle("M1004,2:0102").payload, "OK");
  EXPECT_EQ(t.memory[4], 0x01);
  EXPECT_EQ(t.memory[5], 0x02);
  // X: binary with '}' escapes ("}\x03" is '#').
  EXPECT_EQ(h.handle(std::string("X1008,2:}\x03") + "a").payload, "OK");
  EXPECT_EQ(t.memory[8], '#');
  EXPECT_EQ(t.memory[9], 'a');
  // P writes register 1 with the hex bytes in the order they are given.
  EXPECT_EQ(h.handle("P1=11223344").payload, "OK");
  EXPECT_EQ(t.written[1], (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44}));
  // 24 hex digits are 12 bytes, three 4-byte registers, so registers 0 and 2 join register 1 in
  // the map, for a size of 3.
  EXPECT_EQ(h.handle("G" + std::string(24, '0')).payload, "OK");
  EXPECT_EQ(t.written.size(), 3u);
  EXPECT_EQ(h.handle("G00").payload, "E01");  // short of a register
}

TEST(Handler, ResumeAtAnAddressSetsThePcFirst) {
  FakeTarget t;
  Handler h(t);
  // c with an address writes that address to register 15 first, least significant byte first:
  // 0x8000100 becomes 00 01 00 08.
  EXPECT_EQ(h.handle("c8000100").resume, Resume::Continue);
  EXPECT_EQ(t.written[15], (std::vector<std::uint8_t>{0x00, 0x01, 0x00, 0x08}));
  // s with an address steps exactly once and replies with the fake's default stop state.
  EXPECT_EQ(h.handle("s8000104").payload, "T05");
  EXPECT_EQ(t.steps, 1);
}

TEST(Handler, BreakpointsAndWatchpointsOfEveryType) {
  FakeTarget t;
  Handler h(t);
  for (const char* p : {"Z0,8000100,2", "Z1,8000104,2", "Z2,20000000,4", "Z3,20000004,4", "Z4,40004424,4",
                        "z1,8000104,2"})
    EXPECT_EQ(h.handle(p).payload, "OK") << p;
  // The z1 removal reaches the target with insert false, and calls are recorded in packet order,
  // types 0 to 4.
  const std::vector<FakeTarget::Point> expected{{0, 0x8000100, true},   {1, 0x8000104, true},
                                                {2, 0x20000000, true},  {3, 0x20000004, true},
                                                {4, 0x40004424, true},  {1, 0x8000104, false}};
  EXPECT_EQ(t.points, expected);
}

TEST(Handler, WatchpointStopsSayWhatAndWhere) {
  FakeTarget t;
  Handler h(t);
  // The fields are signal, watch kind and data address. A write watch is reported as watch:, a
  // read watch as rwatch:, each with the address in lower-case hex and a closing ';'. With no
  // watch, only the signal number appears.
  t.state = {5, StopState::Watch::Write, 0x200000d8};
  EXPECT_EQ(h.handle("?").payload, "T05watch:200000d8;");
  t.state = {5, StopState::Watch::Read, 0x40004424};
  EXPECT_EQ(h.handle("?").payload, "T05rwatch:40004424;");
  t.state = {2, StopState::Watch::None, 0};
  EXPECT_EQ(h.handle("?").payload, "T02");
}

TEST(Handler, FlashPacketsCarryBinaryData) {
  FakeTarget t;
  Handler h(t);
  // Erase address and length are hex, so 0x8000000 and 0x800 appear as 134217728 and 2048 in the
  // log.
  EXPECT_EQ(h.handle("vFlashErase:8000000,800").payload, "OK");
  EXPECT_EQ(h.handle(std::string("vFlashWrite:8000000:ab}]") + "c").payload, "OK");  // "}]" is '}'
  EXPECT_EQ(h.handle("vFlashDone").payload, "OK");
  // A write without ':' data and an erase with bad hex get E01 and never reach the target, so the
  // log holds only the three good calls.
  EXPECT_EQ(h.handle("vFlashWrite:8000000").payload, "E01");
  EXPECT_EQ(h.handle("vFlashErase:zz").payload, "E01");
  const std::vector<std::string> expected{"erase 134217728,2048", "write 134217728:ab}c", "done"};
  EXPECT_EQ(t.flash, expected);
}

}  // namespace
}  // namespace torval::tools::gdb
