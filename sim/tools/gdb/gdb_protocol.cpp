/*
 * Implements the stub side of GDB's remote serial protocol. PacketReader is a byte-by-byte state
 * machine that turns incoming bytes into events: a packet with a verified checksum, a bad packet,
 * an ack, a nak or an interrupt. Its state persists across feed calls, so a packet may arrive in
 * pieces. Handler::handle dispatches on a payload's first character to methods that call target_
 * for registers, memory, flash, break and watch points, monitor commands and single steps. Each
 * returns a Reply holding optional text and a Resume. frame, the escaping helpers and the hex
 * helpers build and decode payloads.
 */
#include "tools/gdb/gdb_protocol.hpp"

#include <algorithm>
#include <cstdio>

#include "core/text.hpp"

namespace torval::tools::gdb {

namespace {

// Escaped binary is '}' followed by the byte XOR 0x20, so '#' (0x23) travels as '}' then 0x03.
constexpr char kEscape = '}';
constexpr std::uint8_t kEscapeXor = 0x20;
constexpr char kInterrupt = '\x03';
// The generic error reply; flash failures answer "E03" and xfer errors "E00" instead.
constexpr const char* kError = "E01";
constexpr const char* kOk = "OK";

// Returns -1 for a non-hex character, so callers test for a negative result.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// substr clamps to the text's length, so a shorter text just compares unequal.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// "A,B" into two hex numbers.
std::optional<std::pair<std::uint64_t, std::uint64_t>> pair_of(std::string_view text) {
  // "20000000,40" gives (0x20000000, 0x40); both halves must pass parse_hex.
  const auto comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const auto a = parse_hex(text.substr(0, comma));
  const auto b = parse_hex(text.substr(comma + 1));
  if (!a || !b) return std::nullopt;
  return std::pair{*a, *b};
}

// The range must end at or below 2^32: address 0xFFFFFFFC with length 4 passes, with length 5
// fails.
bool fits32(std::uint64_t address, std::uint64_t length) { return address + length <= 0x1'0000'0000ull; }

Reply text(std::string s) { return {std::move(s), Resume::None}; }

}  // namespace

void PacketReader::feed(std::string_view bytes, std::vector<Event>& out) {
  for (const char c : bytes) {
    switch (state_) {
      // Acks, naks and the 0x03 interrupt are recognized only between packets; inside one they
      // count toward the data.
      case State::Idle:
        if (c == '$') {
          state_ = State::Data;
          data_.clear();
          sum_ = 0;
          // Every field of the previous packet is reset here, since one reader handles the whole
          // stream.
          overlong_ = false;
        } else if (c == kInterrupt) {
          out.push_back({Event::Kind::Interrupt, {}});
        } else if (c == '+') {
          out.push_back({Event::Kind::Ack, {}});
        } else if (c == '-') {
          out.push_back({Event::Kind::Nak, {}});
        }
        // Anything else between packets is line noise.
        break;
      case State::Data:
        if (c == '#') {
          state_ = State::Check1;
        } else if (c == '$') {
          // A packet that never ended: take the new one.
          out.push_back({Event::Kind::Bad, {}});
          data_.clear();
          sum_ = 0;
          overlong_ = false;
        } else {
          // The checksum covers every payload byte, even past kPacketSize, but only the first
          // kPacketSize are kept; overlong_ then marks the packet Bad instead of silently
          // truncating it.
          sum_ = static_cast<std::uint8_t>(sum_ + static_cast<std::uint8_t>(c));
          if (data_.size() < kPacketSize) data_.push_back(c);
          else overlong_ = true;
        }
        break;
      case State::Check1:
        // A non-hex first checksum digit aborts to Idle at once, so the next byte is read as if
        // between packets.
        check_ = hex_digit(c);
        state_ = State::Check2;
        if (check_ < 0) {
          out.push_back({Event::Kind::Bad, {}});
          state_ = State::Idle;
        }
        break;
      case State::Check2: {
        const int low = hex_digit(c);
        state_ = State::Idle;
        // The two digits form an 8-bit value compared with the running sum: "$g#67" passes because
        // 'g' is 0x67.
        if (low < 0 || overlong_ || static_cast<std::uint8_t>(check_ * 16 + low) != sum_)
          out.push_back({Event::Kind::Bad, {}});
        else
          out.push_back({Event::Kind::Packet, std::move(data_)});
        // Cleared after the move so the next packet never starts from moved-from contents.
        data_.clear();
        break;
      }
    }
  }
}

// "OK" becomes "$OK#9a" (0x4F + 0x4B = 0x9A, printed in lowercase hex); the reserve covers '$',
// '#' and the two digits.
std::string frame(std::string_view payload) {
  std::uint8_t sum = 0;
  for (const char c : payload) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
  char check[3];
  std::snprintf(check, sizeof check, "%02x", sum);
  std::string out;
  out.reserve(payload.size() + 4);
  out += '$';
  out += payload;
  out += '#';
  out += check;
  return out;
}

std::string escape_binary(std::span<const std::uint8_t> data) {
  std::string out;
  out.reserve(data.size());
  for (const std::uint8_t b : data) {
    // These four bytes have meaning inside a packet; every other byte goes through unchanged.
    if (b == '#' || b == '$' || b == '}' || b == '*') {
      out += kEscape;
      out += static_cast<char>(b ^ kEscapeXor);
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> unescape_binary(std::string_view data) {
  std::vector<std::uint8_t> out;
  out.reserve(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] == kEscape) {
      // A '}' at the very end has no byte to decode, so the whole payload is refused.
      if (++i == data.size()) return std::nullopt;
      out.push_back(static_cast<std::uint8_t>(data[i]) ^ kEscapeXor);
    } else {
      out.push_back(static_cast<std::uint8_t>(data[i]));
    }
  }
  return out;
}

std::string to_hex(std::span<const std::uint8_t> bytes) { return sim::hex_bytes(bytes); }

std::string to_hex(std::string_view text) {
  return to_hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view hex) {
  // Odd lengths or non-hex digits give nullopt; "4f4b" gives {0x4F, 0x4B}.
  if (hex.size() % 2) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

std::optional<std::uint64_t> parse_hex(std::string_view text) {
  // At most 16 digits fit in 64 bits, so the accumulation cannot overflow; empty text is refused.
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : text) {
    const int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<std::uint64_t>(d);
  }
  return v;
}

std::string stop_reply(const StopState& s) {
  char buf[48];
  // Signal 5 with a write watch gives "T05watch:20000010;"; only the low byte of the signal and 32
  // bits of the address are printed.
  std::snprintf(buf, sizeof buf, "T%02x", static_cast<unsigned>(s.signal) & 0xFF);
  std::string out = buf;
  const char* kind = s.watch == StopState::Watch::Write  ? "watch"
                     : s.watch == StopState::Watch::Read ? "rwatch"
                     : s.watch == StopState::Watch::Access ? "awatch"
                                                           : nullptr;
  if (kind) {
    std::snprintf(buf, sizeof buf, "%s:%08x;", kind, static_cast<unsigned>(s.data_address));
    out += buf;
  }
  return out;
}

// ---------------------------------------------------------------- packets

Reply Handler::handle(std::string_view p) {
  // An empty packet gets the empty reply; args is everything after the command letter.
  if (p.empty()) return text("");
  const std::string_view args = p.substr(1);
  switch (p[0]) {
    case '?':
      return text(stop_reply(target_.stop_state()));
    case 'g':
      return read_registers();
    case 'G':
      return write_registers(args);
    case 'p': {
      const auto n = parse_hex(args);
      // The register number is bounded by register_count before target_ is asked.
      if (!n || *n >= target_.register_count()) return text(kError);
      const auto bytes = target_.read_register(static_cast<unsigned>(*n));
      return text(bytes ? to_hex(*bytes) : kError);
    }
    case 'P': {
      const auto eq = args.find('=');
      if (eq == std::string_view::npos) return text(kError);
      const auto n = parse_hex(args.substr(0, eq));
      const auto bytes = from_hex(args.substr(eq + 1));
      if (!n || !bytes || *n >= target_.register_count()) return text(kError);
      return text(target_.write_register(static_cast<unsigned>(*n), *bytes) ? kOk : kError);
    }
    case 'm':
      return read_memory(args);
    case 'M':
      return write_memory(args, false);
    case 'X':
      return write_memory(args, true);
    case 'c':
    case 'C':
    case 's':
    case 'S': {
      // An address to resume at comes last ("c ADDR", "S sig;ADDR").
      std::string_view at = args;
      // "C05;08000100" gives "08000100": the signal before ';' is ignored, while for c and s all
      // of args is the address.
      if (p[0] == 'C' || p[0] == 'S') {
        const auto semi = args.find(';');
        at = semi == std::string_view::npos ? std::string_view{} : args.substr(semi + 1);
      }
      if (!at.empty()) {
        const auto address = parse_hex(at);
        if (!address || *address > 0xFFFF'FFFFull) return text(kError);
        std::vector<std::uint8_t> pc(4);
        // 0x08000100 is written to register 15 as 00 01 00 08, low byte first.
        for (int i = 0; i < 4; ++i) pc[i] = static_cast<std::uint8_t>(*address >> (8 * i));
        if (!target_.write_register(15, pc)) return text(kError);
      }
      // A step runs at once and answers with its stop; a continue returns no text, only
      // Resume::Continue.
      if (p[0] == 's' || p[0] == 'S') return text(stop_reply(target_.step()));
      return {std::nullopt, Resume::Continue};
    }
    case 'Z':
    case 'z':
      return point(args, p[0] == 'Z');
    case 'D':
      return {kOk, Resume::Detach};
    case 'k':
      return {std::nullopt, Resume::Kill};  // k has no reply
    case 'H':
    case 'T':
    case '!':
      // These are accepted with OK and have no other effect here.
      return text(kOk);
    case 'q':
    case 'Q':
      return query(p);
    case 'v':
      return v_packet(p);
    default:
      return text("");  // not supported: the empty reply
  }
}

Reply Handler::query(std::string_view p) {
  if (starts_with(p, "qSupported"))
    return text("PacketSize=" + [] {
      char b[16];
      std::snprintf(b, sizeof b, "%zx", kPacketSize);
      return std::string(b);
    }() + ";qXfer:features:read+;qXfer:memory-map:read+;QStartNoAckMode+");
  if (p == "QStartNoAckMode") {
    // Only recorded here; the OK reply is still sent.
    no_ack_ = true;
    return text(kOk);
  }
  // 20 and 22 are the lengths of the matched prefixes, leaving "annex:OFF,LEN" for xfer.
  if (starts_with(p, "qXfer:features:read:")) return xfer("features", p.substr(20));
  if (starts_with(p, "qXfer:memory-map:read:")) return xfer("memory-map", p.substr(22));
  if (starts_with(p, "qRcmd,")) {
    const auto command = from_hex(p.substr(6));
    if (!command) return text(kError);
    std::string output;
    // A command that fails says why in its output: GDB shows that, as it shows any output.
    target_.monitor(std::string_view(reinterpret_cast<const char*>(command->data()), command->size()), output);
    // Output is made to end with a newline; with no output at all the reply is OK, and otherwise
    // it is the output in hex.
    if (!output.empty() && output.back() != '\n') output += '\n';
    return text(output.empty() ? kOk : to_hex(output));
  }
  if (p == "qAttached") return text("1");
  if (starts_with(p, "qSymbol")) return text(kOk);
  return text("");
}

Reply Handler::v_packet(std::string_view p) {
  if (p == "vCont?") return text("vCont;c;C;s;S;t");
  if (starts_with(p, "vCont;")) {
    // One thread: the first action is the one for it.
    const char action = p.size() > 6 ? p[6] : '\0';
    if (action == 'c' || action == 'C') return {std::nullopt, Resume::Continue};
    if (action == 's' || action == 'S') return text(stop_reply(target_.step()));
    if (action == 't') {
      StopState s = target_.stop_state();
      s.signal = 0;  // stopped already: a stop with no signal
      s.watch = StopState::Watch::None;
      return text(stop_reply(s));
    }
    return text(kError);
  }
  if (starts_with(p, "vKill")) return {kOk, Resume::Kill};
  if (starts_with(p, "vFlashErase:")) {
    const auto range = pair_of(p.substr(12));
    // A malformed or out-of-range request answers E01, while a target that refuses the erase
    // answers E03.
    if (!range || !fits32(range->first, range->second)) return text(kError);
    return text(target_.flash_erase(static_cast<std::uint32_t>(range->first), static_cast<std::uint32_t>(range->second))
                    ? kOk
                    : "E03");
  }
  if (starts_with(p, "vFlashWrite:")) {
    const std::string_view rest = p.substr(12);
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) return text(kError);
    const auto address = parse_hex(rest.substr(0, colon));
    // The data length is taken from the unescaped payload, because the packet carries none.
    const auto data = unescape_binary(rest.substr(colon + 1));
    if (!address || !data || !fits32(*address, data->size())) return text(kError);
    return text(target_.flash_write(static_cast<std::uint32_t>(*address), *data) ? kOk : "E03");
  }
  if (p == "vFlashDone") return text(target_.flash_done() ? kOk : "E03");
  if (starts_with(p, "vRun") || starts_with(p, "vAttach")) return text(kError);
  return text("");  // vMustReplyEmpty and everything unknown
}

Reply Handler::read_registers() {
  std::string out;
  // Registers are concatenated in number order, and one unreadable register fails the whole reply.
  for (unsigned n = 0; n < target_.register_count(); ++n) {
    const auto bytes = target_.read_register(n);
    if (!bytes) return text(kError);
    out += to_hex(*bytes);
  }
  return text(out);
}

Reply Handler::write_registers(std::string_view hex) {
  const auto bytes = from_hex(hex);
  if (!bytes) return text(kError);
  std::size_t at = 0;
  // Each register's size comes from reading it first. The loop stops when bytes run out, so a
  // short payload writes only the leading registers. Excess bytes are ignored, and a register cut
  // off mid-way fails after the earlier ones were already written.
  for (unsigned n = 0; n < target_.register_count() && at < bytes->size(); ++n) {
    const auto current = target_.read_register(n);
    if (!current) return text(kError);
    const std::size_t size = current->size();
    if (at + size > bytes->size()) return text(kError);
    if (!target_.write_register(n, std::span(*bytes).subspan(at, size))) return text(kError);
    at += size;
  }
  return text(kOk);
}

Reply Handler::read_memory(std::string_view args) {
  const auto range = pair_of(args);
  // The length is capped at half the packet size because each byte becomes two hex characters in
  // the reply.
  if (!range || !fits32(range->first, range->second) || range->second > kPacketSize / 2) return text(kError);
  const auto bytes =
      target_.read_memory(static_cast<std::uint32_t>(range->first), static_cast<std::uint32_t>(range->second));
  return text(bytes ? to_hex(*bytes) : kError);
}

Reply Handler::write_memory(std::string_view args, bool binary) {
  const auto colon = args.find(':');
  if (colon == std::string_view::npos) return text(kError);
  const auto range = pair_of(args.substr(0, colon));
  const auto data = binary ? unescape_binary(args.substr(colon + 1)) : from_hex(args.substr(colon + 1));
  // The data must match the declared length exactly.
  if (!range || !data || data->size() != range->second || !fits32(range->first, range->second)) return text(kError);
  // A zero-length X is answered OK without calling target_.
  if (data->empty()) return text(kOk);  // GDB's probe for X
  return text(target_.write_memory(static_cast<std::uint32_t>(range->first), *data) ? kOk : kError);
}

Reply Handler::point(std::string_view args, bool insert) {
  // "type,addr,kind", possibly followed by ";cond..." which we do not take.
  if (args.size() < 2 || args[1] != ',' || args[0] < '0' || args[0] > '4') return text("");
  // The length find(';') - 2 is counted from offset 2, so the slice ends just before the
  // condition.
  const std::string_view rest = args.substr(2, args.find(';') == std::string_view::npos ? std::string_view::npos
                                                                                         : args.find(';') - 2);
  const auto range = pair_of(rest);
  // A zero length is checked as one byte, so the address itself must lie below 2^32.
  if (!range || !fits32(range->first, std::max<std::uint64_t>(range->second, 1))) return text(kError);
  const bool ok = target_.set_point(args[0] - '0', static_cast<std::uint32_t>(range->first),
                                    static_cast<std::uint32_t>(range->second), insert);
  return text(ok ? kOk : kError);
}

Reply Handler::xfer(std::string_view document, std::string_view args) {
  // features: "target.xml:OFF,LEN"; memory-map: ":OFF,LEN".
  const auto colon = args.find(':');
  if (colon == std::string_view::npos) return text("E00");
  const std::string_view annex = args.substr(0, colon);
  std::string doc;
  if (document == "features" && annex == "target.xml") doc = target_.target_xml();
  else if (document == "memory-map" && annex.empty()) doc = target_.memory_map_xml();
  else return text("E00");
  const auto range = pair_of(args.substr(colon + 1));
  if (!range) return text("E00");
  // An offset at or past the end answers "l" with no data.
  if (range->first >= doc.size()) return text("l");
  // For a 1000-byte document, offset 992 and length 256, at most the 8 remaining bytes are sent,
  // and fewer if half the packet size is smaller.
  const std::size_t length = std::min<std::uint64_t>({range->second, doc.size() - range->first, kPacketSize / 2});
  const std::string_view part = std::string_view(doc).substr(range->first, length);
  // 'l' marks the final chunk and 'm' tells GDB that more follows.
  const bool last = range->first + length >= doc.size();
  return text((last ? "l" : "m") +
              escape_binary(std::span(reinterpret_cast<const std::uint8_t*>(part.data()), part.size())));
}

}  // namespace torval::tools::gdb
